// The printers of this computer: which one prints tickets (and how), sheets and labels, saved by
// the desktop; a test ticket, a test label, the ticket after a sale, and what the desktop answered.
import { get, post, put } from "./api.js";
import { t } from "./i18n.js";
import { testLabelJob, testTicketJob, ticketPrint } from "./raster.js";
import { $, el, say } from "./ui.js";

let status = null; // the printer status the desktop gave last

// Copies are 1 or 2; a printers.json edited by hand may say otherwise.
const MAX_COPIES = 2;

function options(select, values, chosen) {
  select.replaceChildren(
    el("option", { value: "", text: t("none") }),
    ...values.map((v) => el("option", { value: v.value, text: v.label, selected: v.value === chosen })),
  );
}

function showKindFields() {
  const kind = $("ticket-kind").value;
  for (const field of document.querySelectorAll("[data-kind]")) field.hidden = field.dataset.kind !== kind;
  $("ticket-options").hidden = kind === "";
}

// Fills the form from the printer list's answer.
function fill(list) {
  const system = (list.system || []).map((p) => ({ value: p.name, label: p.default ? `${p.name} ★` : p.name }));
  const serial = (list.serial || []).map((p) => ({ value: p.path, label: p.label ? `${p.path} (${p.label})` : p.path }));
  const settings = list.settings || {};
  const ticket = settings.ticket;
  const target = ticket ? ticket.target : {};
  $("ticket-kind").value = ticket ? target.kind : "";
  options($("ticket-system"), system, target.kind === "system" ? target.name : "");
  options($("ticket-serial"), serial, target.kind === "serial" ? target.path : "");
  $("ticket-host").value = target.kind === "network" ? target.host : "";
  $("ticket-port").value = target.kind === "network" ? String(target.port) : "9100";
  $("ticket-baud").value = target.kind === "serial" ? String(target.baud) : "9600";
  $("ticket-mode").value = ticket ? ticket.mode : "escpos";
  $("ticket-dots").value = ticket ? String(ticket.dots) : "576";
  $("ticket-copies").value = ticket ? String(ticket.copies) : "1";
  $("ticket-cut").checked = ticket ? ticket.cut : true;
  $("ticket-auto").checked = ticket ? ticket.auto_after_sale : true;
  options($("page-printer"), system, settings.page ? settings.page.name : "");
  options($("labels-printer"), system, settings.labels ? settings.labels.name : "");
  $("labels-flip").checked = settings.labels ? settings.labels.flip : false;
  showKindFields();
}

// A number field as a JSON number when it is one; any other text is sent as it is, so the
// desktop refuses it.
const numberOr = (text) => (/^\d+$/.test(text.trim()) ? Number(text.trim()) : text);

// The printer settings of the form, as PUT /api/desktop/printers takes them.
export function formSettings() {
  const kind = $("ticket-kind").value;
  let target = null;
  if (kind === "system") target = { kind, name: $("ticket-system").value };
  if (kind === "network") target = { kind, host: $("ticket-host").value, port: numberOr($("ticket-port").value) };
  if (kind === "serial") target = { kind, path: $("ticket-serial").value, baud: numberOr($("ticket-baud").value) };
  const page = $("page-printer").value;
  const labels = $("labels-printer").value;
  return {
    ticket: target && {
      target,
      mode: $("ticket-mode").value,
      dots: Number($("ticket-dots").value),
      cut: $("ticket-cut").checked,
      auto_after_sale: $("ticket-auto").checked,
      copies: Number($("ticket-copies").value),
    },
    page: page ? { name: page } : null,
    labels: labels ? { name: labels, flip: $("labels-flip").checked } : null,
  };
}

export async function loadPrinters() {
  const answer = await get("/api/desktop/printers");
  if (!answer.ok) return say($("printers-message"), answer.error, true);
  status = answer.data;
  fill(answer.data);
}

async function save() {
  const answer = await put("/api/desktop/printers", formSettings());
  // 422 carries the rule that failed, 400 a body the desktop could not read.
  if (!answer.ok) return say($("printers-message"), answer.error, true);
  status = answer.data;
  say($("printers-message"), t("saved"));
}

export async function printTestTicket() {
  const dots = status && status.ticket ? status.ticket.dots : 576;
  const printer = status && status.ticket ? status.ticket.label : "";
  const job = testTicketJob(dots, [t("testTicket"), printer, new Date().toLocaleString()]);
  const answer = await post("/api/desktop/print/raster", job);
  say($("print-message"), answer.ok ? t("printed", { printer: answer.data.printer }) : answer.error, !answer.ok);
}

// The ticket of a sale, when the printer status asks for one after each sale, as many copies as it
// says, on the ticket printer. A failed copy is reported and ends the run; the sale stands as it is.
export async function printAfterSale(ticket) {
  const message = $("sale-print");
  const answer = await get("/api/desktop/printers/status");
  if (!answer.ok) return say(message, answer.error, true);
  const printer = answer.data && answer.data.ticket;
  const copies = printer && printer.auto_after_sale ? Math.min(Number(printer.copies) || 0, MAX_COPIES) : 0;
  if (copies === 0) return;
  const { path, body } = ticketPrint(printer, ticket);
  say(message, t("printingTicket"));
  for (let copy = 0; copy < copies; copy++) {
    const printed = await post(path, body);
    if (!printed.ok) return say(message, printed.error, true);
  }
  say(message, t("printed", { printer: printer.label }));
}

async function printTestLabel() {
  const answer = await post("/api/desktop/print/page", testLabelJob("Arroz La Famosa", "RD$ 45.00", "7461000000019"));
  say($("print-message"), answer.ok ? t("printed", { printer: answer.data.printer }) : answer.error, !answer.ok);
}

export function setUpPrinters() {
  $("ticket-kind").addEventListener("change", showKindFields);
  $("printers-form").addEventListener("submit", (event) => {
    event.preventDefault();
    save();
  });
  $("print-test-ticket").addEventListener("click", printTestTicket);
  $("print-label").addEventListener("click", printTestLabel);
}

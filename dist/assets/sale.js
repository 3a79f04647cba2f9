// Selling: the item search, the cart, payment in cash, by card or by transfer, and the receipt.
// Each sale carries an Idempotency-Key of its own, so that the backend takes it once however
// often it is sent.
import { backend, get, post, rowsOf } from "./api.js";
import { formatMoney, t } from "./i18n.js";
import { printAfterSale } from "./printers.js";
import { $, el, say } from "./ui.js";

const SEARCH_LIMIT = 20;

const sale = {
  company: null, // {id, name}
  results: [],
  cart: [], // {item, quantity_milli}
  last: null, // the last finished sale, for its receipt
};

export function setCompany(company) {
  sale.company = company;
  sale.cart = [];
  sale.last = null;
  renderCart();
  say($("sale-result"), "");
  say($("sale-print"), "");
  $("print-receipt").hidden = true;
}

export const currentCompany = () => sale.company;

const lineAmount = (line) => Math.round((line.item.price_cents * line.quantity_milli) / 1000);

export function cartTotal(cart) {
  return cart.reduce((sum, line) => sum + lineAmount(line), 0);
}

// The body of POST companies/{company}/invoices for the cart, paid in full by one method.
export function saleBody(cart, method, clientId) {
  const total = cartTotal(cart);
  const body = {
    lines: cart.map((line) => ({
      item_id: line.item.id,
      name: line.item.name,
      quantity_milli: line.quantity_milli,
      unit_price_cents: line.item.price_cents,
    })),
    payments: [{ method, amount_cents: total }],
    expected_total_cents: total,
  };
  if (clientId) body.client_id = clientId;
  return body;
}

function renderResults(offline) {
  const list = $("results");
  list.replaceChildren(
    ...sale.results.map((item) =>
      el(
        "li",
        {},
        el(
          "button",
          { type: "button", class: "result", dataset: { itemId: item.id }, onclick: () => addToCart(item) },
          el("span", { class: "result-name", text: item.name }),
          el("span", { class: "result-price", text: formatMoney(item.price_cents) }),
        ),
      ),
    ),
  );
  const source = $("results-source");
  source.dataset.offline = String(offline);
  source.textContent = sale.results.length
    ? t(offline ? "resultsOffline" : "results", { n: sale.results.length })
    : t("noResults");
}

export async function search(text) {
  if (!sale.company) return;
  const query = new URLSearchParams({ search: text, limit: String(SEARCH_LIMIT), status: "active" });
  const answer = await get(`${backend("companies", sale.company.id, "items")}?${query}`);
  if (!answer.ok) {
    sale.results = [];
    renderResults(answer.offline);
    return say($("results-source"), answer.error, true);
  }
  sale.results = rowsOf(answer.data);
  renderResults(answer.offline);
}

function addToCart(item) {
  const line = sale.cart.find((l) => l.item.id === item.id);
  if (line) line.quantity_milli += 1000;
  else sale.cart.push({ item, quantity_milli: 1000 });
  renderCart();
}

function renderCart() {
  const list = $("cart");
  list.replaceChildren(
    ...sale.cart.map((line) =>
      el(
        "li",
        { class: "cart-line" },
        el("span", { class: "cart-qty", text: String(line.quantity_milli / 1000) }),
        el("span", { class: "cart-name", text: line.item.name }),
        el("span", { class: "cart-amount", text: formatMoney(lineAmount(line)) }),
        el("button", {
          type: "button",
          class: "cart-remove",
          "aria-label": "×",
          text: "×",
          onclick: () => {
            sale.cart = sale.cart.filter((l) => l !== line);
            renderCart();
          },
        }),
      ),
    ),
  );
  $("cart-empty").hidden = sale.cart.length > 0;
  $("cart-total").textContent = t("total", { amount: formatMoney(cartTotal(sale.cart)) });
  for (const id of ["pay-cash", "pay-card", "pay-transfer"]) $(id).disabled = sale.cart.length === 0;
}

// A sale of the cart, online (201) or captured offline with a provisional ticket (202), then its
// ticket on the ticket printer when the printer status asks for one after each sale.
export async function pay(method) {
  const company = sale.company; // a sign-out while the sale is sent leaves none
  if (!company || sale.cart.length === 0) return;
  const result = $("sale-result");
  say($("sale-print"), "");
  const body = saleBody(sale.cart, method, company.finalConsumer);
  const key = crypto.randomUUID();
  const answer = await post(backend("companies", company.id, "invoices"), body, { idempotencyKey: key });
  if (!answer.ok) return say(result, answer.error, true);
  const total = cartTotal(sale.cart);
  const provisional = answer.data && answer.data.provisional;
  sale.last = {
    lines: sale.cart,
    total,
    method,
    number: provisional ? provisional.ticket : answer.data && answer.data.number,
    provisional: Boolean(provisional),
  };
  say(
    result,
    provisional
      ? t("provisionalDone", { ticket: provisional.ticket, amount: formatMoney(total) })
      : t("invoiceDone", { number: sale.last.number, amount: formatMoney(total) }),
  );
  result.dataset.provisional = String(Boolean(provisional));
  $("print-receipt").hidden = false;
  sale.cart = [];
  renderCart();
  await printAfterSale(saleTicket(company.name, sale.last));
}

const receiptTitle = (last) =>
  `${last.provisional ? t("receiptProvisional") : t("receiptInvoice")} ${last.number || ""}`.trim();

const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

// The receipt of a finished sale as the HTML document of a print window.
export function receiptHtml(companyName, last, when = new Date()) {
  const rows = last.lines
    .map(
      (line) =>
        `<tr><td>${line.quantity_milli / 1000}</td><td>${escapeHtml(line.item.name)}</td>` +
        `<td style="text-align:right">${escapeHtml(formatMoney(lineAmount(line)))}</td></tr>`,
    )
    .join("");
  return (
    `<h2 style="margin:0">${escapeHtml(companyName)}</h2>` +
    `<p>${escapeHtml(receiptTitle(last))}<br>${escapeHtml(when.toLocaleString())}</p>` +
    `<table style="width:100%;border-collapse:collapse">${rows}</table>` +
    `<p style="font-weight:bold">${escapeHtml(t("total", { amount: formatMoney(last.total) }))}</p>`
  );
}

// The ticket of a finished sale as the ticket printer draws it: a title and rows.
export function saleTicket(companyName, last, when = new Date()) {
  return {
    title: companyName,
    rows: [
      receiptTitle(last),
      when.toLocaleString(),
      ...last.lines.map((line) => [
        `${line.quantity_milli / 1000} × ${line.item.name}`,
        formatMoney(lineAmount(line)),
      ]),
      t("total", { amount: formatMoney(last.total) }),
    ],
  };
}

export async function printReceipt() {
  if (!sale.last || !sale.company) return;
  const answer = await post("/api/desktop/print-html", { html: receiptHtml(sale.company.name, sale.last) });
  say($("sale-result"), answer.ok ? t("printWindow") : answer.error, !answer.ok);
}

// Loads what the desktop needs to sell offline later: the company's settings and open cash
// drawer are written through to the local copy as they are read.
export async function warmUp(company) {
  await get(backend("companies", company.id, "settings"));
  await get(backend("companies", company.id, "cash-shifts", "current"));
  const clients = await get(`${backend("companies", company.id, "clients")}?${new URLSearchParams({ limit: "1" })}`);
  const first = rowsOf(clients.data)[0];
  if (first && first.is_final_consumer) company.finalConsumer = first.id;
}

export function setUpSale() {
  let pending = 0;
  $("search").addEventListener("input", (event) => {
    const text = event.target.value;
    clearTimeout(pending);
    pending = setTimeout(() => search(text), 150);
  });
  $("search").addEventListener("keydown", async (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    clearTimeout(pending);
    await search(event.target.value);
    if (sale.results.length > 0) addToCart(sale.results[0]);
  });
  $("pay-cash").addEventListener("click", () => pay("cash"));
  $("pay-card").addEventListener("click", () => pay("card"));
  $("pay-transfer").addEventListener("click", () => pay("transfer"));
  $("print-receipt").addEventListener("click", printReceipt);
  renderCart();
}

// Ventaro web client, the desktop's reference client: sign-in, the company picker, selling with
// the offline state in view, the outbox, the printers and the update banner. Plain modules, no
// build step; every call goes to the desktop program through its own scheme.
import { backend, get, onRefused, post, rowsOf } from "./api.js";
import { applyTexts, lang } from "./i18n.js";
import { refreshOutbox, renderStatus, setUpOffline } from "./offline.js";
import { loadPrinters, printTestTicket, setUpPrinters } from "./printers.js";
import { currentCompany, pay, printReceipt, setCompany, setUpSale, warmUp } from "./sale.js";
import { isSignedIn, setUpSignIn, showSession, signOut } from "./session.js";
import { $, el, say, showView } from "./ui.js";
import { setUpUpdate } from "./update.js";

function signedOutView() {
  $("tabs").hidden = true;
  $("sign-out").hidden = true;
  $("company-name").textContent = "";
  showView("view-signin");
}

// After the desktop refused a backend call with 401: the header and the page follow the session
// as the desktop now reports it (a refused refresh has ended it there).
async function followSession() {
  if (await showSession()) return;
  setCompany(null);
  signedOutView();
}

async function chooseCompany() {
  $("sign-out").hidden = false;
  const answer = await get(backend("companies"));
  if (answer.status === 401 && !isSignedIn()) return;
  const companies = rowsOf(answer.data);
  say($("companies-message"), answer.ok ? "" : answer.error, !answer.ok);
  $("company-list").replaceChildren(
    ...companies.map((company, i) =>
      el(
        "li",
        {},
        el("button", {
          type: "button",
          class: "company",
          dataset: { companyId: company.id },
          "data-autofocus": i === 0,
          text: company.name,
          onclick: () => openCompany({ id: company.id, name: company.name }),
        }),
      ),
    ),
  );
  showView("view-companies");
}

async function openCompany(company) {
  setCompany(company);
  $("company-name").textContent = company.name;
  $("tabs").hidden = false;
  openTab("view-sale");
  await warmUp(company);
  // Fills the local copy for selling offline now rather than at the next background pass.
  const synced = await post("/api/desktop/offline/sync", {});
  if (synced.ok && synced.data) renderStatus(synced.data);
}

// Opens a tab; a tab that is open already only gets its first control focused again.
function openTab(view) {
  if (!currentCompany()) return;
  const again = document.body.dataset.view === view;
  showView(view);
  if (again) return;
  for (const tab of document.querySelectorAll(".tab")) tab.setAttribute("aria-selected", tab.dataset.view === view);
  if (view === "view-outbox") refreshOutbox();
  if (view === "view-printers") loadPrinters();
}

// The cashier's keys. F2 goes to the search, or before a company is open to the first field of
// the page; Escape leaves the current field, so that the page's text can be selected.
const KEYS = {
  F2: () => {
    if (!currentCompany()) return showView(document.body.dataset.view);
    openTab("view-sale");
    $("search").focus();
    $("search").select();
  },
  F3: () => openTab("view-outbox"),
  F4: () => openTab("view-printers"),
  F6: () => !$("print-receipt").hidden && printReceipt(),
  F7: () => document.body.dataset.view === "view-printers" && printTestTicket(),
  F8: () => document.body.dataset.view === "view-sale" && pay("cash"),
  F9: () => document.body.dataset.view === "view-sale" && pay("card"),
  F10: () => document.body.dataset.view === "view-sale" && pay("transfer"),
  Escape: () => {
    document.activeElement?.blur();
    window.getSelection()?.removeAllRanges();
  },
};

async function start() {
  document.documentElement.lang = lang;
  applyTexts(document);
  setUpSignIn(async () => {
    await showSession();
    await chooseCompany();
  });
  setUpSale();
  setUpOffline();
  setUpPrinters();
  setUpUpdate();
  onRefused(followSession);
  for (const tab of document.querySelectorAll(".tab")) tab.addEventListener("click", () => openTab(tab.dataset.view));
  document.addEventListener("keydown", (event) => {
    const action = KEYS[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });
  $("sign-out").addEventListener("click", async () => {
    await signOut();
    setCompany(null);
    await showSession();
    signedOutView();
  });
  if (await showSession()) await chooseCompany();
  else signedOutView();
}

if (typeof document !== "undefined") start();

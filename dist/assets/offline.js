// Whether the backend is reachable and what waits to be sent: the status strip, the outbox list
// with "synchronise now", and the notice of a local copy that was set aside.
import { get, post } from "./api.js";
import { formatMoney, formatTime, t } from "./i18n.js";
import { $, el } from "./ui.js";

const POLL_MS = 2000;

// The strip's text for an OfflineStatus answer.
export function stripText(status) {
  return t("strip", {
    pending: status.pending,
    held: status.held,
    failed: status.failed,
    last: typeof status.last_sync === "number" ? formatTime(status.last_sync) : t("never"),
  });
}

export function renderStatus(status) {
  const net = $("net-state");
  net.dataset.online = String(status.online);
  net.textContent = status.online ? t("online") : t("offline");
  $("offline-strip").dataset.online = String(status.online);
  $("offline-counts").textContent = stripText(status);
  const notice = $("set-aside");
  notice.hidden = !status.set_aside;
  $("set-aside-text").textContent = status.set_aside ? t("setAside", { file: status.set_aside }) : "";
}

export async function refreshStatus() {
  const answer = await get("/api/desktop/offline/status");
  if (answer.ok && answer.data) renderStatus(answer.data);
  return answer.data;
}

function outboxRow(row) {
  return el(
    "tr",
    { dataset: { status: row.status } },
    el("td", { text: `P-${row.seq}` }),
    el("td", { text: row.kind === "invoice" ? t("kindInvoice") : t("kindCash") }),
    el("td", { text: row.captured_at }),
    el("td", { text: formatMoney(row.total_cents) }),
    el("td", { text: t(`status${row.status}`) }),
    el("td", { text: row.last_error }),
  );
}

export async function refreshOutbox() {
  const answer = await get("/api/desktop/offline/outbox");
  const rows = answer.ok && answer.data && Array.isArray(answer.data.data) ? answer.data.data : [];
  $("outbox-rows").replaceChildren(...rows.map(outboxRow));
  $("outbox-empty").hidden = rows.length > 0;
}

export function setUpOffline() {
  $("sync-now").addEventListener("click", async () => {
    const answer = await post("/api/desktop/offline/sync", {});
    if (answer.ok && answer.data) renderStatus(answer.data);
    await refreshOutbox();
  });
  $("set-aside-seen").addEventListener("click", async () => {
    const answer = await post("/api/desktop/offline/set-aside/seen", {});
    if (answer.ok && answer.data) renderStatus(answer.data);
  });
  const poll = async () => {
    await refreshStatus();
    if (document.body.dataset.view === "view-outbox") await refreshOutbox();
    setTimeout(poll, POLL_MS);
  };
  poll();
}

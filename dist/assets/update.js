// The banner of an update that the desktop found while the program runs, with "install": the
// desktop then shows its updater window and restarts into the new version.
import { get, post } from "./api.js";
import { t } from "./i18n.js";
import { $ } from "./ui.js";

const POLL_MS = 30000;

export function renderUpdate(status) {
  const banner = $("update-banner");
  banner.hidden = !status.pending;
  if (status.pending) $("update-text").textContent = t("updateReady", { version: status.version || "" });
}

export function setUpUpdate() {
  $("update-install").addEventListener("click", async () => {
    $("update-text").textContent = t("updating");
    $("update-install").disabled = true;
    await post("/api/desktop/update/install", {});
  });
  const poll = async () => {
    const answer = await get("/api/desktop/update/status");
    if (answer.ok && answer.data) renderUpdate(answer.data);
    setTimeout(poll, POLL_MS);
  };
  poll();
}

// The session that the desktop keeps: whether it holds one, signing in with e-mail and password
// or through the system browser (Google, Apple), and signing out. The tokens never reach the page.
import { get, post } from "./api.js";
import { t } from "./i18n.js";
import { $, say } from "./ui.js";

const SESSION_URL = "/api/desktop/session";

// Accepts only the documented shape so a malformed answer shows as an error.
export function parseSession(body) {
  if (body === null || typeof body !== "object" || typeof body.signed_in !== "boolean") {
    throw new Error("unexpected session answer");
  }
  return { signedIn: body.signed_in };
}

export async function fetchSession(fetchImpl = fetch) {
  const answer = await get(SESSION_URL, { fetchImpl });
  if (!answer.ok) throw new Error(answer.error || `HTTP ${answer.status}`);
  return parseSession(answer.data);
}

export function renderChecking(node) {
  node.textContent = t("checking");
  delete node.dataset.signedIn;
  delete node.dataset.error;
}

export function renderSession(node, session) {
  node.textContent = session.signedIn ? t("signedIn") : t("signedOut");
  node.dataset.signedIn = String(session.signedIn);
  delete node.dataset.error;
}

export function renderSessionError(node, error) {
  node.textContent = t("failed");
  delete node.dataset.signedIn;
  node.dataset.error = error && error.message ? error.message : String(error);
}

let signedIn = false; // what the desktop said last

export const isSignedIn = () => signedIn;

// Reads the session into the header's state line; true when signed in.
export async function showSession() {
  const node = $("session-state");
  renderChecking(node);
  try {
    const session = await fetchSession();
    renderSession(node, session);
    signedIn = session.signedIn;
  } catch (error) {
    renderSessionError(node, error);
    signedIn = false;
  }
  return signedIn;
}

// Wires the sign-in form; `signedIn` runs after each successful sign-in.
export function setUpSignIn(signedIn) {
  const message = $("signin-message");
  $("signin-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    say(message, "");
    const answer = await post("/api/auth/login", {
      email: $("signin-email").value,
      password: $("signin-password").value,
      remember: $("signin-remember").checked,
    });
    if (!answer.ok) return say(message, answer.error, true);
    $("signin-password").value = "";
    signedIn();
  });

  const cancel = $("social-cancel");
  for (const provider of ["google", "apple"]) {
    $(`social-${provider}`).addEventListener("click", async () => {
      say(message, t("socialWaiting"));
      cancel.hidden = false;
      // Answered when the browser comes back, the user cancels, or the wait times out.
      const answer = await post("/api/desktop/social", { provider });
      cancel.hidden = true;
      if (!answer.ok) return say(message, answer.error, true);
      say(message, "");
      signedIn();
    });
  }
  cancel.addEventListener("click", () => post("/api/desktop/social/cancel", {}));
}

export async function signOut() {
  await post("/api/auth/logout", {});
}

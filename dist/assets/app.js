// Ventaro web client: start page showing whether the desktop holds a session.

const LANG_KEY = "ventaro.lang";
const SESSION_URL = "/api/desktop/session";

const TEXTS = {
  es: {
    checking: "Comprobando sesión…",
    signedIn: "Sesión iniciada",
    signedOut: "Sin sesión",
    failed: "No se pudo comprobar la sesión.",
  },
  en: {
    checking: "Checking the session…",
    signedIn: "Signed in",
    signedOut: "Signed out",
    failed: "Could not check the session.",
  },
};

// A stored choice wins; otherwise English only for an English browser, Spanish first.
export function chooseLanguage(stored, browserLanguage) {
  if (stored === "es" || stored === "en") return stored;
  return String(browserLanguage || "").toLowerCase().startsWith("en") ? "en" : "es";
}

function storedLanguage() {
  try {
    return window.localStorage.getItem(LANG_KEY);
  } catch {
    return null; // storage can be unavailable; fall back to the browser's language
  }
}

export function textsFor(lang) {
  return TEXTS[lang] || TEXTS.es;
}

// Accepts only the documented shape so a malformed answer shows as an error.
export function parseSession(body) {
  if (body === null || typeof body !== "object" || typeof body.signed_in !== "boolean") {
    throw new Error("unexpected session answer");
  }
  return { signedIn: body.signed_in };
}

export async function fetchSession(fetchImpl = fetch) {
  const response = await fetchImpl(SESSION_URL, {
    cache: "no-store",
    headers: { Accept: "application/json" },
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return parseSession(await response.json());
}

export function renderChecking(el, texts) {
  el.textContent = texts.checking;
  delete el.dataset.signedIn;
  delete el.dataset.error;
}

export function renderSession(el, texts, session) {
  el.textContent = session.signedIn ? texts.signedIn : texts.signedOut;
  el.dataset.signedIn = String(session.signedIn);
  delete el.dataset.error;
}

export function renderSessionError(el, texts, error) {
  el.textContent = texts.failed;
  delete el.dataset.signedIn;
  el.dataset.error = error && error.message ? error.message : String(error);
}

export async function showSession(el, texts, fetchImpl = fetch) {
  renderChecking(el, texts);
  try {
    renderSession(el, texts, await fetchSession(fetchImpl));
  } catch (error) {
    renderSessionError(el, texts, error);
  }
}

function start() {
  const lang = chooseLanguage(storedLanguage(), navigator.language);
  document.documentElement.lang = lang;
  const el = document.getElementById("session-state");
  if (el) showSession(el, textsFor(lang));
}

if (typeof document !== "undefined") start();

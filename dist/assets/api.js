// Calls to the desktop program: its own routes under /api/desktop/, the sign-in routes under
// /api/auth/ and the backend under /api/backend/. Every call says which language the answer's
// texts should be in.
import { lang } from "./i18n.js";

let refused = async () => {};

// Runs, and is waited for, after the desktop answers a backend call with 401: a refresh that the
// backend refused ends the desktop's session, and the page must follow.
export function onRefused(handler) {
  refused = handler;
}

// The answer of one call: its status, its JSON (null when there is none), the error text the
// program or the backend gave, and whether it came from the local copy while offline.
export async function call(method, path, { body, idempotencyKey, fetchImpl = fetch } = {}) {
  const headers = { Accept: "application/json", "x-vq-language": lang };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (idempotencyKey) headers["Idempotency-Key"] = idempotencyKey;
  let response;
  try {
    response = await fetchImpl(path, {
      method,
      headers,
      cache: "no-store",
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (error) {
    return { status: 0, ok: false, data: null, error: String(error), offline: false };
  }
  let data = null;
  const text = await response.text();
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (response.status === 401 && path.startsWith("/api/backend/")) await refused();
  const error = data && typeof data.error === "string" ? data.error : response.ok ? "" : `HTTP ${response.status}`;
  return {
    status: response.status,
    ok: response.ok,
    data,
    error,
    offline: response.headers.get("X-VQ-Offline") === "1",
  };
}

export const get = (path, options) => call("GET", path, options);
export const post = (path, body, options = {}) => call("POST", path, { ...options, body });
export const put = (path, body, options = {}) => call("PUT", path, { ...options, body });

// A backend path under /api/backend/, each segment encoded.
export function backend(...segments) {
  return "/api/backend/" + segments.map((s) => encodeURIComponent(s)).join("/");
}

// The rows of a list answer: an array, or the "data" of an object.
export function rowsOf(data) {
  if (Array.isArray(data)) return data;
  if (data && Array.isArray(data.data)) return data.data;
  return [];
}

// Drives the reference web client in a headless Chromium over the DevTools protocol on a pipe
// (--remote-debugging-pipe: no port to find, no package to install), for the browser tests.
//
// node cashier.mjs CHROMIUM PROFILE URL SCENARIO [JSON [SCREENSHOT]]
//
// Runs one scenario of the page (below) in a new Chromium with the profile folder PROFILE, prints
// what it returned as one line of JSON and exits 0; a step that fails or times out prints why on
// stderr and exits 1. With SCREENSHOT, the page as it was then is kept there as a PNG file.
// Chromium's own output goes to stderr.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import process from "node:process";

const [chromium, profile, url, scenario, json = "{}", screenshot] = process.argv.slice(2);
const RUN_LIMIT_MS = 120000;

// Scenarios run inside the page, as `async (options, until) => result`. `until(check, what)` waits
// for check() to give something truthy, polling, and fails after 20 s naming what it waited for.
const SCENARIOS = {
  // Signs in when needed, opens the company, chooses the network ticket printer, sells one item
  // (the first result of the search) and waits for the whole sale, the ticket after it included.
  sell: async (options, until) => {
    const $ = (id) => document.getElementById(id);
    const key = (name, target = document) =>
      target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
    const set = (id, value, event = "input") => {
      const field = $(id);
      if (field.type === "checkbox") field.checked = value;
      else field.value = String(value);
      field.dispatchEvent(new Event(event, { bubbles: true }));
    };
    await until(() => $("session-state").dataset.signedIn !== undefined, "the session state");
    await until(() => !$("view-signin").hidden || !$("view-companies").hidden, "a first view");
    if (!$("view-signin").hidden) {
      set("signin-email", options.email);
      set("signin-password", options.password);
      $("signin-submit").click();
    }
    const company = await until(
      () => [...document.querySelectorAll("#company-list button")].find((b) => b.textContent === options.company),
      "the company",
    );
    company.click();
    await until(() => !$("view-sale").hidden, "the sale view");
    // Opening the company fills the local copy that an offline sale needs.
    await until(() => /Última sincronización: \d/.test($("offline-counts").textContent), "the local copy");

    key("F4");
    // The form is filled from the printer list once it arrives; the port field is empty until then.
    await until(() => $("ticket-port").value !== "", "the printer form");
    set("ticket-kind", "network", "change");
    set("ticket-host", options.host);
    set("ticket-port", options.port);
    set("ticket-copies", options.copies, "change");
    set("ticket-auto", options.auto, "change");
    $("printers-save").click();
    await until(() => $("printers-message").textContent === "Guardado.", "the saved printer");

    key("F2");
    set("search", options.search);
    key("Enter", $("search"));
    await until(() => document.querySelectorAll("#cart .cart-line").length === 1, "the item in the cart");
    // What F8 and the pay buttons call; its promise ends with the last ticket of the sale.
    const { pay } = await import("/assets/sale.js");
    await pay(options.method);
    let testTicket = null;
    if (options.testTicket) {
      const { printTestTicket } = await import("/assets/printers.js");
      await printTestTicket();
      testTicket = $("print-message").textContent;
    }
    return {
      sale: $("sale-result").textContent,
      print: $("sale-print") ? $("sale-print").textContent : "",
      printFailed: $("sale-print") ? $("sale-print").dataset.failed !== undefined : false,
      cartLines: document.querySelectorAll("#cart .cart-line").length,
      receipt: !$("print-receipt").hidden,
      testTicket,
    };
  },

  // The header and the view once the start has settled: a view is shown and the session checked.
  start: async (options, until) => {
    const $ = (id) => document.getElementById(id);
    const view = await until(
      () => ["view-signin", "view-companies"].find((id) => !$(id).hidden && $("session-state").dataset.signedIn),
      "a view and the session state",
    );
    return { view, header: $("session-state").textContent };
  },
};

const UNTIL = `async (check, what) => {
  for (let i = 0; i < 400; i++) {
    const value = check();
    if (value) return value;
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error("timed out waiting for " + what + "; the page says: " + document.body.innerText);
}`;

// Ends Chromium and waits for it (at most 10 s), so that nothing of it still writes into its
// profile once this run has ended and the test removes its folder; then exits with `code`.
let ending = false;
function endBrowser(code) {
  if (ending) return; // the first end decides the code
  ending = true;
  browser.removeAllListeners("exit");
  const exited = () => process.exit(code);
  if (browser.exitCode !== null || browser.signalCode !== null) exited();
  browser.once("exit", exited);
  setTimeout(exited, 10000);
  browser.kill();
}

function fail(message) {
  process.stderr.write(`cashier.mjs: ${message}\n`);
  endBrowser(1);
}

if (!SCENARIOS[scenario]) {
  process.stderr.write(`cashier.mjs: no scenario "${scenario}"\n`);
  process.exit(2);
}

const flags = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
  "--lang=es",
  "--accept-lang=es",
  `--user-data-dir=${profile}`,
  "--remote-debugging-pipe",
];
if (process.getuid?.() === 0) flags.push("--no-sandbox");
const browser = spawn(chromium, [...flags, "about:blank"], { stdio: ["ignore", "ignore", "inherit", "pipe", "pipe"] });
browser.on("exit", (code) => fail(`chromium ended (${code})`));
setTimeout(() => fail(`the run took more than ${RUN_LIMIT_MS} ms`), RUN_LIMIT_MS);

// The protocol: one JSON message a NUL-terminated line, fd 3 to Chromium, fd 4 back.
let nextId = 1;
const waiting = new Map(); // id -> {resolve, reject}
const listeners = []; // {method, sessionId, resolve}
let pending = "";
browser.stdio[4].setEncoding("utf8");
browser.stdio[4].on("data", (chunk) => {
  pending += chunk;
  let end;
  while ((end = pending.indexOf("\0")) >= 0) {
    const message = JSON.parse(pending.slice(0, end));
    pending = pending.slice(end + 1);
    if (message.id && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
    } else if (message.method) {
      const i = listeners.findIndex((l) => l.method === message.method && l.sessionId === message.sessionId);
      if (i >= 0) listeners.splice(i, 1)[0].resolve(message.params);
    }
  }
});

function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  browser.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + "\0");
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}

const event = (method, sessionId) => new Promise((resolve) => listeners.push({ method, sessionId, resolve }));

try {
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  await send("Page.enable", {}, sessionId);
  const size = { width: 1024, height: 700, deviceScaleFactor: 1, mobile: false };
  await send("Emulation.setDeviceMetricsOverride", size, sessionId);
  const loaded = event("Page.loadEventFired", sessionId);
  await send("Page.navigate", { url }, sessionId);
  await loaded;
  const expression = `(${SCENARIOS[scenario].toString()})(${json}, ${UNTIL})`;
  const answer = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
  if (answer.exceptionDetails) {
    const details = answer.exceptionDetails;
    throw new Error(details.exception ? details.exception.description : details.text);
  }
  if (screenshot) {
    const { data } = await send("Page.captureScreenshot", { format: "png" }, sessionId);
    writeFileSync(screenshot, Buffer.from(data, "base64"));
  }
  process.stdout.write(JSON.stringify(answer.result.value) + "\n");
  endBrowser(0);
} catch (error) {
  fail(String(error));
}

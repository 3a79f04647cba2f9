// Updater window: shows the start-up update status that the program publishes.
(function () {
  "use strict";

  var STATUS_URL = "/api/desktop/update/status";
  var ANIMATION_URL = "/_updater/ventaro.json";
  var POLL_DELAY_MS = 200;
  // The router always answers; this only keeps a stuck request from ending the polling.
  var REQUEST_TIMEOUT_MS = 10000;

  var TEXTS = {
    es: {
      connecting: "Verificando conexión…",
      checking: "Buscando actualizaciones…",
      downloading: "Descargando actualización",
      installing: "Instalando actualización…",
      starting: "Iniciando Ventaro…",
      offline: "Sin conexión. Iniciando Ventaro…",
      failed: "No se pudo actualizar. Iniciando Ventaro…",
      broken: "No se pudo abrir Ventaro. Vuelve a abrirlo."
    },
    en: {
      connecting: "Checking the connection…",
      checking: "Checking for updates…",
      downloading: "Downloading update",
      installing: "Installing update…",
      starting: "Starting Ventaro…",
      offline: "No connection. Starting Ventaro…",
      failed: "The update failed. Starting Ventaro…",
      broken: "Ventaro could not open. Open it again."
    }
  };

  // Same choice as the web client, which shares this origin's local storage.
  function chooseLanguage() {
    var stored = null;
    try {
      stored = window.localStorage.getItem("ventaro.lang");
    } catch (e) {
      stored = null;
    }
    if (stored === "es" || stored === "en") return stored;
    var browser = String(navigator.language || "").toLowerCase();
    return browser.indexOf("en") === 0 ? "en" : "es";
  }

  var lang = chooseLanguage();
  var texts = TEXTS[lang];
  document.documentElement.lang = lang;
  var statusEl = document.getElementById("status");
  var versionEl = document.getElementById("version");
  var barEl = document.getElementById("bar");
  var fillEl = document.getElementById("fill");

  function startAnimation() {
    try {
      if (typeof lottie === "undefined") return;
      lottie.loadAnimation({
        container: document.getElementById("logo"),
        renderer: "svg",
        loop: true,
        autoplay: true,
        path: ANIMATION_URL
      });
    } catch (e) {
      // The card works without its animation.
    }
  }

  function stageText(stage) {
    return Object.prototype.hasOwnProperty.call(texts, stage) ? texts[stage] : texts.connecting;
  }

  function knownPercent(value) {
    if (typeof value !== "number" || !isFinite(value)) return null;
    return Math.max(0, Math.min(100, Math.round(value)));
  }

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  // Readers of the status line see one string; the percent sits in its own span only so
  // that a narrow line wraps before it rather than inside it.
  function showStatus(text, percent) {
    var percentText = percent === null ? "" : "· " + percent + " %";
    var full = percent === null ? text : text + " " + percentText;
    if (statusEl.textContent === full) return;
    if (percent === null) {
      statusEl.textContent = text;
      return;
    }
    statusEl.textContent = text + " ";
    var span = document.createElement("span");
    span.className = "percent";
    span.textContent = percentText;
    statusEl.appendChild(span);
  }

  function render(status) {
    var stage = typeof status.stage === "string" ? status.stage : "";
    var percent = knownPercent(status.percent);
    var downloading = stage === "downloading";
    var installing = stage === "installing";

    showStatus(stageText(stage), downloading ? percent : null);

    var version = typeof status.version === "string" ? status.version : null;
    setText(versionEl, version !== null ? "v" + version : "");

    barEl.hidden = !(downloading || installing);
    var sliding = installing || (downloading && percent === null);
    barEl.classList.toggle("indeterminate", sliding);
    fillEl.style.width = downloading && percent !== null ? percent + "%" : "";
  }

  function fetchStatus() {
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var timer = controller ? setTimeout(function () { controller.abort(); }, REQUEST_TIMEOUT_MS) : null;
    var options = { cache: "no-store" };
    if (controller) options.signal = controller.signal;
    return fetch(STATUS_URL, options)
      .then(function (response) {
        if (!response.ok) throw new Error("status " + response.status);
        return response.json();
      })
      .finally(function () {
        if (timer !== null) clearTimeout(timer);
      });
  }

  function poll() {
    fetchStatus()
      .then(function (status) {
        if (status && typeof status === "object") render(status);
      })
      .catch(function () {
        // Keep what is shown; the next poll may succeed.
      })
      .then(function () {
        setTimeout(poll, POLL_DELAY_MS);
      });
  }

  startAnimation();
  render({ stage: "connecting", percent: null, version: null });
  poll();
})();

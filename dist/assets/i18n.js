// Texts of the web client: Spanish first, English when localStorage "ventaro.lang" says "en"
// (or, with no choice stored, when the browser is English).

const LANG_KEY = "ventaro.lang";

const TEXTS = {
  es: {
    checking: "Comprobando sesión…",
    signedIn: "Sesión iniciada",
    signedOut: "Sin sesión",
    failed: "No se pudo comprobar la sesión.",
    signOut: "Salir",
    online: "En línea",
    offline: "Sin conexión",
    unknownNet: "Conexión…",
    signInTitle: "Iniciar sesión",
    email: "Correo",
    password: "Contraseña",
    remember: "Recordarme en esta computadora",
    enter: "Entrar",
    google: "Continuar con Google",
    apple: "Continuar con Apple",
    cancel: "Cancelar",
    socialWaiting: "Termina el inicio de sesión en el navegador…",
    pickCompany: "Elige la empresa",
    tabSale: "Vender (F2)",
    tabOutbox: "Pendientes (F3)",
    tabPrinters: "Impresoras (F4)",
    searchPlaceholder: "Buscar producto, código o #número",
    results: "{n} resultados",
    resultsOffline: "{n} resultados de la copia local (sin conexión)",
    noResults: "Nada encontrado.",
    sale: "Venta",
    emptyCart: "Agrega productos con Enter o con un clic.",
    total: "Total: {amount}",
    payCash: "Efectivo (F8)",
    payCard: "Tarjeta (F9)",
    payTransfer: "Transferencia (F10)",
    invoiceDone: "Factura {number} · {amount}",
    provisionalDone: "Ticket provisional {ticket} · {amount}: se enviará cuando vuelva la conexión.",
    printReceipt: "Imprimir recibo (F6)",
    receiptTitle: "Recibo",
    receiptProvisional: "Ticket provisional",
    receiptInvoice: "Factura",
    strip: "Pendientes: {pending} · Retenidas: {held} · Fallidas: {failed} · Última sincronización: {last}",
    never: "nunca",
    setAside: "La copia local estaba dañada y se apartó ({file}).",
    seen: "Entendido",
    outboxTitle: "Envíos pendientes",
    syncNow: "Sincronizar ahora",
    outboxEmpty: "No hay nada en la cola.",
    colTicket: "Ticket",
    colKind: "Tipo",
    colWhen: "Capturado",
    colTotal: "Total",
    colStatus: "Estado",
    colError: "Error",
    kindInvoice: "Venta",
    kindCash: "Movimiento de caja",
    statuspending: "Pendiente",
    statusissued: "Enviada",
    statusheld: "Retenida",
    statusfailed: "Fallida",
    printersTitle: "Impresoras de esta computadora",
    ticketPrinter: "Impresora de tickets",
    kind: "Conexión",
    kindNone: "Ninguna",
    kindSystem: "Instalada en el sistema",
    kindNetwork: "Red (IP)",
    kindSerial: "Puerto serie",
    systemPrinter: "Impresora",
    host: "Dirección IP",
    port: "Puerto",
    serialPort: "Puerto",
    baud: "Velocidad",
    mode: "Modo",
    modeEscpos: "ESC/POS",
    modeDriver: "Controlador",
    dots: "Ancho (puntos)",
    copies: "Copias",
    cut: "Cortar el papel",
    autoAfterSale: "Imprimir después de cada venta",
    pagePrinter: "Impresora de hojas",
    labelsPrinter: "Impresora de etiquetas",
    flip: "Girar etiquetas",
    none: "Ninguna",
    save: "Guardar (Enter)",
    saved: "Guardado.",
    printTestTicket: "Imprimir ticket de prueba (F7)",
    printLabel: "Imprimir etiqueta de prueba",
    printed: "Impreso en {printer}.",
    printingTicket: "Imprimiendo el ticket…",
    printWindow: "Se abrió la ventana de impresión.",
    testTicket: "Ticket de prueba",
    updateReady: "Hay una versión nueva ({version}).",
    install: "Instalar",
    updating: "Actualizando…",
    networkError: "No se pudo hablar con el programa.",
  },
  en: {
    checking: "Checking the session…",
    signedIn: "Signed in",
    signedOut: "Signed out",
    failed: "Could not check the session.",
    signOut: "Sign out",
    online: "Online",
    offline: "Offline",
    unknownNet: "Connection…",
    signInTitle: "Sign in",
    email: "E-mail",
    password: "Password",
    remember: "Remember me on this computer",
    enter: "Sign in",
    google: "Continue with Google",
    apple: "Continue with Apple",
    cancel: "Cancel",
    socialWaiting: "Finish signing in in the browser…",
    pickCompany: "Choose the company",
    tabSale: "Sell (F2)",
    tabOutbox: "Pending (F3)",
    tabPrinters: "Printers (F4)",
    searchPlaceholder: "Search item, code or #number",
    results: "{n} results",
    resultsOffline: "{n} results from the local copy (offline)",
    noResults: "Nothing found.",
    sale: "Sale",
    emptyCart: "Add items with Enter or a click.",
    total: "Total: {amount}",
    payCash: "Cash (F8)",
    payCard: "Card (F9)",
    payTransfer: "Transfer (F10)",
    invoiceDone: "Invoice {number} · {amount}",
    provisionalDone: "Provisional ticket {ticket} · {amount}: it is sent when the connection returns.",
    printReceipt: "Print receipt (F6)",
    receiptTitle: "Receipt",
    receiptProvisional: "Provisional ticket",
    receiptInvoice: "Invoice",
    strip: "Pending: {pending} · Held: {held} · Failed: {failed} · Last sync: {last}",
    never: "never",
    setAside: "The local copy was damaged and was set aside ({file}).",
    seen: "Got it",
    outboxTitle: "Waiting to be sent",
    syncNow: "Synchronise now",
    outboxEmpty: "Nothing is queued.",
    colTicket: "Ticket",
    colKind: "Kind",
    colWhen: "Captured",
    colTotal: "Total",
    colStatus: "Status",
    colError: "Error",
    kindInvoice: "Sale",
    kindCash: "Cash movement",
    statuspending: "Pending",
    statusissued: "Sent",
    statusheld: "Held",
    statusfailed: "Failed",
    printersTitle: "Printers of this computer",
    ticketPrinter: "Ticket printer",
    kind: "Connection",
    kindNone: "None",
    kindSystem: "Installed in the system",
    kindNetwork: "Network (IP)",
    kindSerial: "Serial port",
    systemPrinter: "Printer",
    host: "IP address",
    port: "Port",
    serialPort: "Port",
    baud: "Speed",
    mode: "Mode",
    modeEscpos: "ESC/POS",
    modeDriver: "Driver",
    dots: "Width (dots)",
    copies: "Copies",
    cut: "Cut the paper",
    autoAfterSale: "Print after every sale",
    pagePrinter: "Sheet printer",
    labelsPrinter: "Label printer",
    flip: "Turn labels",
    none: "None",
    save: "Save (Enter)",
    saved: "Saved.",
    printTestTicket: "Print a test ticket (F7)",
    printLabel: "Print a test label",
    printed: "Printed on {printer}.",
    printingTicket: "Printing the ticket…",
    printWindow: "The print window opened.",
    testTicket: "Test ticket",
    updateReady: "A new version is ready ({version}).",
    install: "Install",
    updating: "Updating…",
    networkError: "Could not talk to the program.",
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

export const lang = typeof navigator === "undefined" ? "es" : chooseLanguage(storedLanguage(), navigator.language);

// The text of a key with its {placeholders} filled in.
export function t(key, values = {}) {
  const text = (TEXTS[lang] && TEXTS[lang][key]) || TEXTS.es[key] || key;
  return text.replace(/\{(\w+)\}/g, (_, name) => (name in values ? String(values[name]) : `{${name}}`));
}

// Fills every element that names a text: data-t for its content, data-t-placeholder for inputs.
export function applyTexts(root) {
  for (const el of root.querySelectorAll("[data-t]")) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll("[data-t-placeholder]")) el.placeholder = t(el.dataset.tPlaceholder);
}

const money = new Intl.NumberFormat(lang === "en" ? "en-US" : "es-DO", { style: "currency", currency: "DOP" });

export function formatMoney(cents) {
  return money.format((Number(cents) || 0) / 100);
}

export function formatTime(unixSeconds) {
  return new Date(unixSeconds * 1000).toLocaleTimeString(lang === "en" ? "en-US" : "es-DO", { hour12: false });
}

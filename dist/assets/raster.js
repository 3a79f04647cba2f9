// Drawing for the printers: a ticket as a 1-bit raster (rows top to bottom, the leftmost dot in
// the most significant bit, a set bit prints) and a label as a PNG page.

// Standard base64 with padding of a byte array.
export function base64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// The raster of RGBA pixels: a dot prints where the pixel is darker than mid-grey.
export function packBits(rgba, width, height) {
  const stride = width / 8;
  const bits = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = (y * width + x) * 4;
      const alpha = rgba[p + 3] / 255;
      // Transparent counts as white paper.
      const luminance = (0.299 * rgba[p] + 0.587 * rgba[p + 1] + 0.114 * rgba[p + 2]) * alpha + 255 * (1 - alpha);
      if (luminance < 128) bits[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return bits;
}

function canvas(width, height) {
  const node = document.createElement("canvas");
  node.width = width;
  node.height = height;
  const context = node.getContext("2d");
  context.fillStyle = "#fff";
  context.fillRect(0, 0, width, height);
  context.fillStyle = "#000";
  context.textBaseline = "top";
  return { node, context };
}

// A ticket `dots` wide (cut down to whole bytes): a bold title, then one row a line, each a text
// on the left and, where given, one aligned on the right ([left, right]).
function drawTicket(dots, title, rows) {
  const width = dots - (dots % 8);
  const height = 64 + rows.length * 36;
  const { node, context } = canvas(width, height);
  context.font = "bold 32px sans-serif";
  context.fillText(title, 16, 12, width - 32);
  context.font = "24px sans-serif";
  rows.forEach((row, i) => {
    const [left, right] = Array.isArray(row) ? row : [row, ""];
    const y = 60 + i * 36;
    const rightWidth = right ? context.measureText(right).width : 0;
    context.fillText(left, 16, y, Math.max(width - 48 - rightWidth, 16));
    if (right) context.fillText(right, width - 16 - rightWidth, y);
  });
  context.fillRect(0, height - 6, width, 6);
  return { node, context, width, height };
}

// The body of POST /api/desktop/print/raster for a drawn ticket.
function rasterJob({ context, width, height }) {
  const rgba = context.getImageData(0, 0, width, height).data;
  return { width, height, data: base64(packBits(rgba, width, height)) };
}

// The body of POST /api/desktop/print/page for a drawn ticket, for a ticket printer that prints
// through its driver: one PNG page, taken at 203 dots per inch.
function ticketPageJob({ node, width, height }) {
  const mm = (dots) => (dots / 203) * 25.4;
  const png = node.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
  return { to: "ticket", width_mm: mm(width), height_mm: mm(height), pdf: null, pages: [png] };
}

// The body of POST /api/desktop/print/raster for a test ticket `dots` wide.
export function testTicketJob(dots, lines) {
  return rasterJob(drawTicket(dots, "Ventaro", lines));
}

// The route and body that print `ticket` (a title and rows, as drawTicket takes them) on the
// ticket printer of the printer status: as a raster, or as a page through the printer's driver.
export function ticketPrint(printer, ticket) {
  const drawn = drawTicket(printer.dots, ticket.title, ticket.rows);
  return printer.mode === "driver"
    ? { path: "/api/desktop/print/page", body: ticketPageJob(drawn) }
    : { path: "/api/desktop/print/raster", body: rasterJob(drawn) };
}

// The body of POST /api/desktop/print/page for a 50 x 30 mm label at 203 dots per inch.
export function testLabelJob(name, price, barcode) {
  const { node, context } = canvas(400, 240);
  context.font = "bold 30px sans-serif";
  context.fillText(name, 16, 16, 368);
  context.font = "bold 44px sans-serif";
  context.fillText(price, 16, 70, 368);
  context.font = "26px monospace";
  context.fillText(barcode, 16, 170, 368);
  const png = node.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
  return { to: "labels", width_mm: 50, height_mm: 30, pdf: null, pages: [png] };
}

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

// The body of POST /api/desktop/print/raster for a test ticket `dots` wide.
export function testTicketJob(dots, lines) {
  const width = dots - (dots % 8);
  const height = 64 + lines.length * 36;
  const { context } = canvas(width, height);
  context.font = "bold 32px sans-serif";
  context.fillText("Ventaro", 16, 12);
  context.font = "24px sans-serif";
  lines.forEach((line, i) => context.fillText(line, 16, 60 + i * 36));
  context.fillRect(0, height - 6, width, 6);
  const rgba = context.getImageData(0, 0, width, height).data;
  return { width, height, data: base64(packBits(rgba, width, height)) };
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

/*
 * Produces PNG bytes in two ways. encode_png hands the image to libspng, and the colour and gray
 * helpers only fill in a PngImage for it. png_without_image_data bypasses the encoder and
 * assembles the chunks by hand with put_chunk, since it needs a header that the image data does
 * not match. Encoder failures surface as exceptions naming the step.
 */
#include "support/png_writer.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace test {

namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

void check(int code, const char* step) {
  if (code != 0) throw std::runtime_error(std::string("png encoder, ") + step + ": " + spng_strerror(code));
}

// The CRC that PNG chunks carry, computed bit by bit from the low end. The subtraction turns the
// low bit into a mask: 1 gives all ones and applies the polynomial, 0 gives zero and leaves only
// the shift.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores integers: 258 becomes 00 00 01 02.
void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers the type and the data.
void put_chunk(std::string& out, const std::string& type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  out += body;
  put_u32(out, crc32(body));
}

}  // namespace

std::string encode_png(const PngImage& image) {
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");
  spng_ihdr header{image.width,
                   image.height,
                   image.bit_depth,
                   image.color_type,
                   0,
                   0,
                   static_cast<uint8_t>(image.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
  check(spng_set_ihdr(ctx.get(), &header), "header");
  if (!image.palette.empty()) {
    spng_plte plte{};
    // Three bytes make an entry, so 7 bytes give 2 entries and the last byte is ignored. The
    // libspng array has room for 256 entries, which the caller must not exceed.
    plte.n_entries = static_cast<uint32_t>(image.palette.size() / 3);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i] = {image.palette[3 * i], image.palette[3 * i + 1], image.palette[3 * i + 2], 0};
    }
    check(spng_set_plte(ctx.get(), &plte), "palette");
  }
  if (!image.palette_alpha.empty() || image.gray_key || image.colour_key) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<uint32_t>(image.palette_alpha.size());
    for (size_t i = 0; i < image.palette_alpha.size(); ++i) trns.type3_alpha[i] = image.palette_alpha[i];
    if (image.gray_key) trns.gray = *image.gray_key;
    if (image.colour_key) {
      trns.red = (*image.colour_key)[0];
      trns.green = (*image.colour_key)[1];
      trns.blue = (*image.colour_key)[2];
    }
    check(spng_set_trns(ctx.get(), &trns), "transparency");
  }
  // SPNG_FMT_PNG takes the rows in the layout the header describes, without conversion. Finalizing
  // also writes the end chunk, so the buffer fetched next is a complete file.
  check(
      spng_encode_image(ctx.get(), image.rows.data(), image.rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
      "image");
  size_t length = 0;
  int error = 0;
  // The buffer now belongs to the caller, so it is copied and then released with free.
  void* bytes = spng_get_png_buffer(ctx.get(), &length, &error);
  check(error, "output");
  std::string png(static_cast<const char*>(bytes), length);
  std::free(bytes);
  return png;
}

std::string rgb_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  return encode_png(
      PngImage{.width = width, .height = height, .color_type = 2, .rows = {rgb.begin(), rgb.end()}});
}

std::string rgba_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  return encode_png(
      PngImage{.width = width, .height = height, .color_type = 6, .rows = {rgba.begin(), rgba.end()}});
}

std::string row_numbered_png(uint32_t width, uint32_t height) {
  std::string rows;
  // Widening before the multiplication keeps large sizes from wrapping at 32 bits.
  rows.reserve(static_cast<size_t>(width) * height);
  // Values repeat every 256 rows: row 300 holds 44.
  for (uint32_t y = 0; y < height; ++y) rows.append(width, static_cast<char>(y % 256));
  return encode_png(PngImage{.width = width, .height = height, .color_type = 0, .rows = std::move(rows)});
}

std::string png_without_image_data(uint32_t width, uint32_t height, uint8_t color_type, uint8_t bit_depth) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // The zeros are the compression, filter and interlace methods, which bring the header to 13
  // bytes.
  header += {static_cast<char>(bit_depth), static_cast<char>(color_type), 0, 0, 0};
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", "");
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace test

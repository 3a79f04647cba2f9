#include "printing/pages.h"

#include <spng.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "printing/delivery.h"

namespace printing::device {

namespace {

using Outcome = common::Result<void, std::string>;

constexpr const char* TOO_LARGE = "PNG demasiado grande";

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

common::Result<DecodedPage, std::string> decoder_error(int code) {
  return tl::unexpected(std::string(spng_strerror(code)));
}

// The decoder's output with the fewest samples that still holds every point: gray, gray and alpha,
// colour, colour and alpha; 16-bit samples become 8-bit ones.
struct Layout {
  int format;
  int samples;
};

// A gray file of 8 bits or less without transparency needs one byte a point. A 16-bit gray file
// goes on to the colour outputs and takes three, and a palette file takes three, or four when it
// has a transparency chunk.
Layout layout_for(const spng_ihdr& header, bool has_transparency) {
  bool gray = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
  // The decoder gives gray outputs only for gray files of up to 8 bits.
  if (gray && header.bit_depth <= 8) {
    return has_transparency ? Layout{SPNG_FMT_GA8, 2} : Layout{SPNG_FMT_G8, 1};
  }
  bool alpha = has_transparency || header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  return alpha ? Layout{SPNG_FMT_RGBA8, 4} : Layout{SPNG_FMT_RGB8, 3};
}

// A colour laid over white.
inline uint8_t over_white(uint32_t c, uint32_t a) {
  // Full alpha gives the colour itself and zero alpha gives 255. Black at alpha 128 gives (0 + 255
  // * 127) / 255 = 127. The sum never passes 255 * 255, so the result fits a byte.
  return static_cast<uint8_t>((c * a + 255 * (255 - a)) / 255);
}

// The input is packed without gaps, so `in` runs on from row to row, while `out` starts afresh at
// each stride and leaves the padding bytes as they were.
template <int Samples>
void convert(const uint8_t* in, DecodedPage& page, size_t stride) {
  for (uint32_t y = 0; y < page.height; ++y) {
    uint8_t* out = page.bits.data() + stride * y;
    for (uint32_t x = 0; x < page.width; ++x, in += Samples, out += 3) {
      uint32_t r, g, b, a;
      if constexpr (Samples <= 2) {
        r = g = b = in[0];
        a = Samples == 2 ? in[1] : 255;
      } else {
        r = in[0];
        g = in[1];
        b = in[2];
        a = Samples == 4 ? in[3] : 255;
      }
      out[0] = over_white(b, a);
      out[1] = over_white(g, a);
      out[2] = over_white(r, a);
    }
  }
}

// ---- printing ----

inline int32_t at_least_one(int32_t value) {
  // Keeps a capability of zero or less from becoming a zero scale or a division by zero further
  // on.
  return value < 2 ? 1 : value;
}

// Converting a double outside the range of int32_t is undefined, so such values are held at the
// ends, and NaN becomes 0.
int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// How many dots of the page one point of the image covers.
double page_scale(const DecodedPage& page, bool at_203_dpi, int32_t horz_res, int32_t vert_res,
                  platform::PrinterDevice& device) {
  double fit_width = static_cast<double>(horz_res) / page.width;
  if (at_203_dpi) {
    // Printed at its size, reduced only when wider than the printable area.
    double dpi = at_least_one(device.device_cap(platform::DeviceCap::LogicalDpiX));
    return std::min(dpi / IMAGE_DPI, fit_width);
  }
  return std::min(fit_width, static_cast<double>(vert_res) / page.height);
}

}  // namespace

std::optional<size_t> prepared_size(std::string_view png) {
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  spng_ihdr header{};
  if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &header) != 0) {
    return std::nullopt;
  }
  size_t total = 0;
  if (__builtin_mul_overflow(platform::dib_row_stride(header.width), size_t{header.height}, &total))
    return std::nullopt;
  return total;
}

common::Result<DecodedPage, std::string> decode_page_png(std::string_view png) {
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  if (!ctx) return decoder_error(SPNG_EMEM);
  if (int r = spng_set_chunk_limits(ctx.get(), PNG_MEMORY_LIMIT, PNG_MEMORY_LIMIT)) return decoder_error(r);
  if (int r = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return decoder_error(r);
  spng_ihdr header{};
  if (int r = spng_get_ihdr(ctx.get(), &header)) return decoder_error(r);
  spng_trns transparency{};
  int trns = spng_get_trns(ctx.get(), &transparency);
  if (trns != 0 && trns != SPNG_ECHUNKAVAIL) return decoder_error(trns);
  Layout layout = layout_for(header, trns == 0);

  size_t decoded_size = 0;
  if (int r = spng_decoded_image_size(ctx.get(), layout.format, &decoded_size)) {
    if (r == SPNG_EOVERFLOW) return tl::unexpected(std::string(TOO_LARGE));
    return decoder_error(r);
  }
  if (decoded_size > PNG_MEMORY_LIMIT) {
    return tl::unexpected("the decoded image needs " + std::to_string(decoded_size) +
                          " bytes, more than the decoder's limit of 64 MiB");
  }
  std::vector<uint8_t> decoded(decoded_size);
  if (int r = spng_decode_image(ctx.get(), decoded.data(), decoded.size(), layout.format, SPNG_DECODE_TRNS)) {
    return decoder_error(r);
  }
  ctx.reset();

  DecodedPage page{.bits = {}, .width = header.width, .height = header.height};
  size_t stride = platform::dib_row_stride(page.width);
  size_t total = 0;
  if (__builtin_mul_overflow(stride, static_cast<size_t>(page.height), &total)) {
    return tl::unexpected(std::string(TOO_LARGE));
  }
  page.bits.assign(total, 255);
  switch (layout.samples) {
    case 1:
      convert<1>(decoded.data(), page, stride);
      break;
    case 2:
      convert<2>(decoded.data(), page, stride);
      break;
    case 3:
      convert<3>(decoded.data(), page, stride);
      break;
    default:
      convert<4>(decoded.data(), page, stride);
      break;
  }
  return page;
}

Outcome print_raster_pages(PageRun job, platform::PrinterDevices& devices) {
  auto refused = [&](std::string_view err) -> Outcome {
    return tl::unexpected(refused_text(job.printer, err, job.lang));
  };

  // The pages' sizes are known from their headers: a job too large for memory is refused before
  // any page is decoded. A header that does not read fails below, in its page's turn.
  size_t prepared = 0;
  for (const std::string& png : job.pages) {
    std::optional<size_t> size = prepared_size(png);
    if (size && __builtin_add_overflow(prepared, *size, &prepared)) prepared = SIZE_MAX;
    if (prepared > PREPARED_PAGES_LIMIT) return refused(TOO_LARGE);
  }

  // Every page is decoded before anything reaches the printer.
  std::vector<DecodedPage> pages;
  pages.reserve(job.pages.size());
  for (std::string& png : job.pages) {
    auto page = decode_page_png(png);
    if (!page) return refused(page.error());
    std::string().swap(png);
    pages.push_back(std::move(*page));
  }

  // The device is released when this returns, whatever happened.
  auto opened = devices.open(job.printer);
  if (!opened) return refused(opened.error().message);
  platform::PrinterDevice& device = **opened;
  if (auto started = device.start_doc(DOCUMENT_NAME); !started) return refused(started.error().message);

  int32_t horz_res = at_least_one(device.device_cap(platform::DeviceCap::HorzRes));
  int32_t vert_res = at_least_one(device.device_cap(platform::DeviceCap::VertRes));

  for (DecodedPage& page : pages) {
    double scale = page_scale(page, job.at_203_dpi, horz_res, vert_res, device);
    // Each band of the image fills one page of the paper at most.
    uint32_t band = static_cast<uint32_t>(std::max(saturate(std::floor(vert_res / scale)), 1));
    size_t stride = platform::dib_row_stride(page.width);
    int32_t width = static_cast<int32_t>(page.width);
    uint32_t top = 0;
    while (top < page.height) {
      uint32_t rows = std::min(band, page.height - top);
      if (auto begun = device.start_page(); !begun) {
        device.abort_doc();
        return refused(begun.error().message);
      }
      device.stretch_dib_bits(platform::DibStretch{
          .dest_x = 0,
          .dest_y = 0,
          .dest_width = saturate(std::round(width * scale)),
          .dest_height = saturate(std::round(rows * scale)),
          .src_x = 0,
          .src_y = 0,
          .src_width = width,
          .src_height = static_cast<int32_t>(rows),
          .bits = page.bits.data() + stride * top,
          .bitmap_width = width,
          .bitmap_height = -static_cast<int32_t>(rows),
      });
      top += rows;
      // The device has what it needs of the page: its bitmap goes before the page is handed over.
      if (top == page.height) std::vector<uint8_t>().swap(page.bits);
      if (auto ended = device.end_page(); !ended) {
        device.abort_doc();
        return refused(ended.error().message);
      }
    }
  }
  if (auto ended = device.end_doc(); !ended) return refused(ended.error().message);
  return {};
}

}  // namespace printing::device

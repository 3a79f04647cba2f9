#pragma once
// PNG files made for benchmarks from 8-bit rows, by libspng's encoder.
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

// `rows`: the samples of every row, top to bottom, without filter bytes.
inline std::string png_file(uint32_t width, uint32_t height, uint8_t color_type, const std::string& rows) {
  struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
  };
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{width, height, 8, color_type, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &header);
  spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t length = 0;
  int error = 0;
  void* bytes = spng_get_png_buffer(ctx.get(), &length, &error);
  std::string png(static_cast<const char*>(bytes), length);
  std::free(bytes);
  return png;
}

}  // namespace bench

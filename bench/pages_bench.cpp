// Decoding a page for the printer (PNG to padded blue-green-red rows laid over white) against the
// decoder's own work on the same file: what the conversion adds. A letter sheet at 300 dpi in
// colour, and a 4 x 6 inch label at 203 dpi in gray with alpha.
#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "png_file.h"
#include "printing/pages.h"
#include "ratio.h"

namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::string encode(uint32_t width, uint32_t height, uint8_t color_type, int samples) {
  std::string rows(static_cast<size_t>(width) * height * samples, '\0');
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<char>((i / 97) * 13 + (i % 7));
  return bench::png_file(width, height, color_type, rows);
}

const std::string& sheet() {
  static const std::string png = encode(2550, 3300, SPNG_COLOR_TYPE_TRUECOLOR, 3);
  return png;
}
const std::string& label() {
  static const std::string png = encode(812, 1218, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 2);
  return png;
}

// What the decoder does alone: the file into its natural 8-bit layout.
void decode_only(benchmark::State& state, const std::string& png, int format) {
  for (auto _ : state) {
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
    spng_set_png_buffer(ctx.get(), png.data(), png.size());
    size_t size = 0;
    spng_decoded_image_size(ctx.get(), format, &size);
    std::vector<uint8_t> out(size);
    spng_decode_image(ctx.get(), out.data(), out.size(), format, SPNG_DECODE_TRNS);
    benchmark::DoNotOptimize(out.data());
  }
}

void for_printer(benchmark::State& state, const std::string& png) {
  for (auto _ : state) {
    auto page = printing::device::decode_page_png(png);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page->bits.data());
  }
}

void BM_DecodeSheet(benchmark::State& state) {
  decode_only(state, sheet(), SPNG_FMT_RGB8);
}
void BM_SheetForPrinter(benchmark::State& state) {
  for_printer(state, sheet());
}
void BM_DecodeLabel(benchmark::State& state) {
  decode_only(state, label(), SPNG_FMT_RGBA8);
}
void BM_LabelForPrinter(benchmark::State& state) {
  for_printer(state, label());
}
BENCHMARK(BM_DecodeSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetForPrinter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLabel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelForPrinter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(
      argc, argv,
      {{"decode_page_png(sheet 2550 x 3300 RGB) / decoding alone", "BM_SheetForPrinter", "BM_DecodeSheet"},
       {"decode_page_png(label 812 x 1218 gray+alpha) / decoding alone", "BM_LabelForPrinter",
        "BM_DecodeLabel"}});
}

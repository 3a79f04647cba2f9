// Encoding the largest ticket the route takes at the common paper width (576 dots, 40,000 rows)
// against copying the same bytes into a new buffer: what the ESC/POS framing adds to the copy that
// any encoder must make.
#include <cstring>

#include "printing/escpos.h"
#include "ratio.h"

namespace {

const printing::Raster& raster() {
  static const printing::Raster r = [] {
    printing::Raster out{576, 40000, std::string(576 / 8 * 40000, '\0')};
    for (size_t i = 0; i < out.bits.size(); ++i) out.bits[i] = static_cast<char>(i * 31);
    return out;
  }();
  return r;
}

void BM_CopyRaster(benchmark::State& state) {
  const std::string& bits = raster().bits;
  for (auto _ : state) {
    std::string copy;
    copy.reserve(bits.size());
    copy.append(bits);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bits.size()));
}
BENCHMARK(BM_CopyRaster);

void BM_MemcpyRaster(benchmark::State& state) {
  const std::string& bits = raster().bits;
  std::string target(bits.size(), '\0');
  for (auto _ : state) {
    std::memcpy(target.data(), bits.data(), bits.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bits.size()));
}
BENCHMARK(BM_MemcpyRaster);

void BM_EncodeRaster(benchmark::State& state) {
  for (auto _ : state) {
    std::string stream = printing::escpos::encode_raster(raster(), printing::escpos::Cut::Yes);
    benchmark::DoNotOptimize(stream.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raster().bits.size()));
}
BENCHMARK(BM_EncodeRaster);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(
      argc, argv,
      {{"encode_raster(576 x 40000) / copy into a new buffer", "BM_EncodeRaster", "BM_CopyRaster"},
       {"encode_raster(576 x 40000) / memcpy into a warm buffer", "BM_EncodeRaster", "BM_MemcpyRaster"}});
}

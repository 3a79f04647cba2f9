// Serving the web client's files through server::route against Brotli decompression of the same
// bytes alone: what the lookup, the headers and the request task add to the decompression.
#include <brotli/decode.h>

#include <string>

#include "bench_app.h"
#include "ratio.h"
#include "server/assets.h"

namespace {

using server::assets::BundleEntry;

// Picks the .js or .mjs entry with the largest uncompressed size. The scan runs once, on the first
// call, and later calls reuse the pointer it found. The bundle must hold at least one script,
// because the result is dereferenced.
const BundleEntry& largest_script() {
  static const BundleEntry* largest = [] {
    const BundleEntry* best = nullptr;
    for (const BundleEntry& entry : server::assets::WEB_CLIENT_BUNDLE.entries) {
      bool script = entry.path.ends_with(".js") || entry.path.ends_with(".mjs");
      // The strict comparison keeps the earlier entry when two scripts have the same size.
      if (script && (best == nullptr || entry.size > best->size)) best = &entry;
    }
    return best;
  }();
  return *largest;
}

const BundleEntry& start_page() {
  // The bundle must contain this path, because what find gives is dereferenced directly.
  return *server::assets::WEB_CLIENT_BUNDLE.find("/index.html");
}

void decompress_only(benchmark::State& state, const BundleEntry& entry) {
  // Allocated once, before the loop, so the baseline times decompression into a ready buffer and
  // no allocation.
  std::string out(entry.size, '\0');
  for (auto _ : state) {
    // The decoder reads this as the room available and overwrites it with the bytes written, so it
    // is set again for each iteration.
    size_t size = out.size();
    BrotliDecoderDecompress(entry.brotli.size(), reinterpret_cast<const uint8_t*>(entry.brotli.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts decompressed bytes here and in the other two helpers, so their rates compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.size));
}

void route(benchmark::State& state, const BundleEntry& entry) {
  // Fetched before the loop, so that building the application on first use is not timed.
  auto& f = bench::bench_app();
  for (auto _ : state) {
    http::Answer answer = f.route({"GET", "vq://localhost" + std::string(entry.path), {}, {}});
    // An error answer or another file would give a meaningless time, so the body must have the
    // entry's uncompressed size.
    if (answer.body.size() != entry.size) state.SkipWithError("the router did not answer the file");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.size));
}

// The file answer alone, on the calling thread: lookup, decompression and headers, no request task.
void file_answer(benchmark::State& state, const BundleEntry& entry) {
  for (auto _ : state) {
    http::Answer answer = server::assets::web_client_file(entry.path);
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entry.size));
}

void BM_DecompressStartPage(benchmark::State& state) {
  decompress_only(state, start_page());
}
void BM_FileAnswerStartPage(benchmark::State& state) {
  file_answer(state, start_page());
}
void BM_RouteStartPage(benchmark::State& state) {
  route(state, start_page());
}
void BM_DecompressLargestScript(benchmark::State& state) {
  decompress_only(state, largest_script());
}
void BM_FileAnswerLargestScript(benchmark::State& state) {
  file_answer(state, largest_script());
}
void BM_RouteLargestScript(benchmark::State& state) {
  route(state, largest_script());
}
// The ratios in main refer to these benchmarks by name, so a rename has to be made in both places.
BENCHMARK(BM_DecompressStartPage);
BENCHMARK(BM_FileAnswerStartPage);
BENCHMARK(BM_RouteStartPage);
BENCHMARK(BM_DecompressLargestScript);
BENCHMARK(BM_FileAnswerLargestScript);
BENCHMARK(BM_RouteLargestScript);

}  // namespace

int main(int argc, char** argv) {
  // The path is printed with an explicit length, which printf takes as an int, so it needs no
  // terminating null.
  std::printf("largest script: %.*s (%zu bytes, %zu compressed)\n",
              static_cast<int>(largest_script().path.size()), largest_script().path.data(),
              largest_script().size, largest_script().brotli.size());
  // Both ratios of a file share one denominator, so the gap between them is what routing adds to
  // the file answer.
  return bench::main_with_ratios(
      argc, argv,
      {{"route(/index.html) / its Brotli decompression alone", "BM_RouteStartPage", "BM_DecompressStartPage"},
       {"file answer(/index.html) / its Brotli decompression alone", "BM_FileAnswerStartPage",
        "BM_DecompressStartPage"},
       {"route(largest script) / its Brotli decompression alone", "BM_RouteLargestScript",
        "BM_DecompressLargestScript"},
       {"file answer(largest script) / its Brotli decompression alone", "BM_FileAnswerLargestScript",
        "BM_DecompressLargestScript"}});
}

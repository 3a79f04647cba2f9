// One server::route call for the session route, against an empty coroutine round trip on the same
// runtime: what the router itself adds to a request.
#include "bench_app.h"
#include "ratio.h"

namespace {

asio::awaitable<int> empty_task() {
  co_return 1;
}

void BM_EmptyCoroutineRoundTrip(benchmark::State& state) {
  auto& f = bench::bench_app();
  for (auto _ : state) {
    auto result = asio::co_spawn(f.runtime->executor(), empty_task(), asio::use_future);
    benchmark::DoNotOptimize(result.get());
  }
}
BENCHMARK(BM_EmptyCoroutineRoundTrip);

void BM_RouteSession(benchmark::State& state) {
  auto& f = bench::bench_app();
  for (auto _ : state) {
    http::Request request{"GET", "vq://localhost/api/desktop/session", {}, {}};
    request.headers.add("Accept-Language", "es-MX,es;q=0.9");
    benchmark::DoNotOptimize(f.route(std::move(request)));
  }
}
BENCHMARK(BM_RouteSession);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(
      argc, argv,
      {{"route(session) / empty coroutine round trip", "BM_RouteSession", "BM_EmptyCoroutineRoundTrip"}});
}

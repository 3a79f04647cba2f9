// The mix of the load test (files, backend calls to a fake backend on loopback, dropped connections
// answered offline, sales, the desktop's status routes) while the synchronisation loop runs: 200
// requests sent at once against the same 200 sent one after the other, with the latency
// percentiles of a request in each case (p50, p90, p99, in microseconds).
#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "hardening/load_mix.h"
#include "ratio.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t BATCH = 200;

load::MixApp* made = nullptr;  // lives to the end: the loop holds its server

load::MixApp& mix_app() {
  if (made == nullptr) {
    made = new load::MixApp(/*record=*/false);
    made->start_loop();
  }
  return *made;
}

asio::awaitable<void> timed(app::AppHandle app, std::shared_ptr<server::Server> server, http::Request request,
                            Clock::time_point sent, double* micros) {
  (void)co_await server::route(std::move(app), std::move(server), std::move(request));
  *micros = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
}

void report(benchmark::State& state, std::vector<double>& latencies) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p90_us"] = at(0.90);
  state.counters["p99_us"] = at(0.99);
}

void BM_MixAllAtOnce(benchmark::State& state) {
  load::MixApp& mix = mix_app();
  std::vector<double> latencies;
  size_t next = 0;
  for (auto _ : state) {
    std::vector<double> batch(BATCH);
    std::vector<std::future<void>> done;
    const Clock::time_point sent = Clock::now();
    for (size_t i = 0; i < BATCH; ++i) {
      done.push_back(asio::co_spawn(
          mix.app.runtime->executor(),
          timed(mix.app.app, mix.app.server, load::request_of(next++), sent, &batch[i]), asio::use_future));
    }
    for (auto& d : done) d.get();
    latencies.insert(latencies.end(), batch.begin(), batch.end());
  }
  report(state, latencies);
}

void BM_MixOneAfterAnother(benchmark::State& state) {
  load::MixApp& mix = mix_app();
  std::vector<double> latencies;
  size_t next = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < BATCH; ++i) {
      double micros = 0;
      asio::co_spawn(mix.app.runtime->executor(),
                     timed(mix.app.app, mix.app.server, load::request_of(next++), Clock::now(), &micros),
                     asio::use_future)
          .get();
      latencies.push_back(micros);
    }
  }
  report(state, latencies);
}

BENCHMARK(BM_MixOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixAllAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = bench::main_with_ratios(argc, argv,
                                       {{"200 requests at once / the same 200 one after another",
                                         "BM_MixAllAtOnce/real_time", "BM_MixOneAfterAnother/real_time"}});
  // The loop's passes would go on into the process's exit, after OpenSSL has freed its locks.
  if (made != nullptr) made->app.runtime->stop();
  return status;
}

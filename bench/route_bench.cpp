// One server::route call for the session route, against an empty coroutine round trip on the same
// runtime: what the router itself adds to a request.
#include <future>

#include "app/app.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "ratio.h"
#include "server/router.h"

namespace {

// The runtime comes first because the app and the server are both built on it. The upstream has a
// null client and the server starts with no tokens, so this fixture only suits routes that need
// neither.
struct Fixture {
  Fixture() {
    runtime = std::make_shared<common::Runtime>(2, 1);
    app = std::make_shared<app::App>(
        runtime,
        app::Services{std::make_shared<platform::testing::HeadlessHost>(),
                      std::make_shared<platform::testing::MemoryCredentials>(),
                      std::make_shared<platform::testing::FakeShell>(),
                      std::make_shared<platform::testing::RootFolders>("/tmp/ventaro-bench")},
        "bench.ventaro.desktop");
    server = std::make_shared<server::Server>(runtime->executor(), server::Upstream{"http://127.0.0.1:9", nullptr},
                                              std::nullopt, std::nullopt, "http://127.0.0.1:9",
                                              [](const std::string&) { return false; });
    app->states().manage(server);
  }
  std::shared_ptr<common::Runtime> runtime;
  app::AppHandle app;
  std::shared_ptr<server::Server> server;
};

// Made on the first call, which each benchmark makes before its loop, so the setup is not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Does no work of its own, so its round trip costs the spawn, the switch to a runtime thread and
// the waking of the waiting caller.
asio::awaitable<int> empty_task() { co_return 1; }

void BM_EmptyCoroutineRoundTrip(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // get blocks until the coroutine has finished, so passes never overlap.
    auto result = asio::co_spawn(f.runtime->executor(), empty_task(), asio::use_future);
    benchmark::DoNotOptimize(result.get());
  }
}
BENCHMARK(BM_EmptyCoroutineRoundTrip);

void BM_RouteSession(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // The request is moved into the coroutine, so each pass needs a fresh one; building it and its
    // header counts towards the measured time.
    http::Request request{"GET", "vq://localhost/api/desktop/session", {}, {}};
    request.headers.add("Accept-Language", "es-MX,es;q=0.9");
    auto answer = asio::co_spawn(f.runtime->executor(), server::route(f.app, f.server, std::move(request)),
                                 asio::use_future);
    benchmark::DoNotOptimize(answer.get());
  }
}
// Without UseRealTime the reported name has no ending, so main uses the bare function names. The
// ratio is still taken from real times, which include the wait for the runtime's thread.
BENCHMARK(BM_RouteSession);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(argc, argv,
                                 {{"route(session) / empty coroutine round trip", "BM_RouteSession",
                                   "BM_EmptyCoroutineRoundTrip"}});
}

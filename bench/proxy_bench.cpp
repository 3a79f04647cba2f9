// A GET of /api/backend/me through server::route against the same GET sent with the bare backend
// client, both to the fake backend on loopback: what the road itself costs (checks, headers,
// shaping). A second measure adds the offline store, so the answer is also written through. A third
// sends the bare GET with the stall bound that forwarded calls carry (the progress callback).
#include "app/app.h"
#include "offline/store.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "ratio.h"
#include "server/router.h"
#include "support/fake_backend.h"
#include "support/run_sync.h"
#include "support/temp_dir.h"

namespace {

using namespace server::upstream;

// Measures one loopback GET along two paths that share a Fixture: client_get builds and sends it
// with the backend client alone, while routed_get hands the web-facing path to server::route,
// which answers from the same fake backend. Each path has two variants, chosen by a bool: the
// client with or without a stall bound, the route with or without an offline database attached.
// Set-up happens in the constructor, before any timed loop starts. main then divides the collected
// times, with the plain client GET as the baseline of each pair.
struct Fixture {
  explicit Fixture(bool with_store) : backend({.record = false}) {
    backend.on("GET", "/me", test::Reply::json(200, {{"id", 1}, {"name", "Colmado La Esquina"}}));
    app = std::make_shared<app::App>(
        runtime,
        app::Services{std::make_shared<platform::testing::HeadlessHost>(),
                      std::make_shared<platform::testing::MemoryCredentials>(),
                      std::make_shared<platform::testing::FakeShell>(),
                      std::make_shared<platform::testing::RootFolders>(dir.path())},
        "bench.ventaro.desktop");
    client = build_backend_client(runtime->executor(), ClientOptions{ProxySettings{}, {}});
    server = std::make_shared<server::Server>(
        runtime->executor(), server::Upstream{backend.base_url(), client}, std::nullopt,
        server::Tokens{"a1", "r1", static_cast<uint64_t>(offline::unix_now()) + 86400, false},
        "http://127.0.0.1:9", [](const std::string&) { return false; });
    app->states().manage(server);
    if (with_store) {
      auto db = offline::open_offline_db(dir.path() / "offline.db", std::string(64, 'b'));
      if (db) offline::attach_database(server->offline, std::move(*db));
    }
    url = backend.base_url() + "/me";
  }

  // Declaration order matters: dir, runtime and backend are ready before the constructor body uses
  // them, and on destruction the handles below are released before these three.
  test::TempDir dir;
  std::shared_ptr<common::Runtime> runtime = std::make_shared<common::Runtime>(2, 1);
  test::FakeBackend backend;
  app::AppHandle app;
  std::shared_ptr<Client> client;
  std::shared_ptr<server::Server> server;
  std::string url;
};

// The first call builds both fixtures, whichever is asked for, and they live until the program
// exits. The client measures use the bare one, so they share a backend with the plain routed GET.
Fixture& fixture(bool with_store) {
  static Fixture bare(false);
  static Fixture stored(true);
  return with_store ? stored : bare;
}

// The parameters are taken by value so that the coroutine keeps its own copies across suspensions.
// A result of 0 means that the send or the body read failed; the fake reply's body is never empty,
// so 0 can't be a good size.
asio::awaitable<size_t> client_get(std::shared_ptr<Client> client, std::string url, bool stall_bound) {
  Request request = with_bearer(new_request(std::move(client), "GET", std::move(url)), "a1");
  if (stall_bound) request = with_stall_timeout(std::move(request), std::chrono::seconds(120));
  Sent sent = co_await send(std::move(request));
  if (!sent) co_return 0;
  auto body = co_await read_body(*sent);
  co_return body ? body->size() : 0;
}

void client_gets(benchmark::State& state, bool stall_bound) {
  Fixture& f = fixture(false);
  for (auto _ : state) {
    size_t size = test::run_sync(f.runtime->executor(), client_get(f.client, f.url, stall_bound));
    if (size == 0) state.SkipWithError("the GET failed");
    benchmark::DoNotOptimize(size);
  }
}

void BM_ClientGet(benchmark::State& state) {
  client_gets(state, false);
}
void BM_ClientGetStallBound(benchmark::State& state) {
  client_gets(state, true);
}

void routed_get(benchmark::State& state, bool with_store) {
  Fixture& f = fixture(with_store);
  for (auto _ : state) {
    http::Answer answer =
        test::run_sync(f.runtime->executor(),
                       server::route(f.app, f.server, http::Request{"GET", "/api/backend/me", {}, {}}));
    if (answer.status != 200) state.SkipWithError("the routed GET failed");
    benchmark::DoNotOptimize(answer.body.size());
  }
}

void BM_RoutedGet(benchmark::State& state) {
  routed_get(state, false);
}
void BM_RoutedGetWrittenThrough(benchmark::State& state) {
  routed_get(state, true);
}
// Wall time is what counts here, as the benchmark's thread waits for work done through the
// runtime's executor. UseRealTime also adds "/real_time" to the reported name.
BENCHMARK(BM_ClientGet)->UseRealTime();
BENCHMARK(BM_ClientGetStallBound)->UseRealTime();
BENCHMARK(BM_RoutedGet)->UseRealTime();
BENCHMARK(BM_RoutedGetWrittenThrough)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // These names must match the reported ones, suffix included: a pair with a name that has no
  // result, for example after a filtered run, is left out of the table silently.
  return bench::main_with_ratios(
      argc, argv,
      {{"bare client GET with the stall bound / without", "BM_ClientGetStallBound/real_time",
        "BM_ClientGet/real_time"},
       {"GET through the router / bare client GET", "BM_RoutedGet/real_time", "BM_ClientGet/real_time"},
       {"GET through the router, written through / bare client GET", "BM_RoutedGetWrittenThrough/real_time",
        "BM_ClientGet/real_time"}});
}

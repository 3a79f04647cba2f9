#pragma once
// A whole application for benchmarks: a runtime, the test doubles of the platform seam and a
// registered server::Server, so that requests go through server::route as the webview's do.
#include <future>
#include <memory>

#include "app/app.h"
#include "offline/clock.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "server/router.h"
#include "server/upstream.h"

namespace bench {

struct BenchApp {
  // The printing services a benchmark prints through, if any; the rest are the test doubles. With
  // a backend, the server reaches it through a real client, signed in.
  explicit BenchApp(app::Services services = {}, const std::string& backend = {}) {
    runtime = std::make_shared<common::Runtime>(2, 1);
    if (!services.host) services.host = std::make_shared<platform::testing::HeadlessHost>();
    if (!services.credentials)
      services.credentials = std::make_shared<platform::testing::MemoryCredentials>();
    if (!services.shell) services.shell = std::make_shared<platform::testing::FakeShell>();
    if (!services.folders)
      services.folders = std::make_shared<platform::testing::RootFolders>("/tmp/ventaro-bench");
    app = std::make_shared<app::App>(runtime, std::move(services), "bench.ventaro.desktop");
    server::Upstream upstream{"http://127.0.0.1:9", nullptr};
    std::optional<server::Tokens> tokens;
    if (!backend.empty()) {
      upstream =
          server::Upstream{backend, server::upstream::build_backend_client(
                                        runtime->executor(), server::upstream::ClientOptions{.proxy = {}})};
      tokens = server::Tokens{"a1", "r1", static_cast<uint64_t>(offline::unix_now()) + 86400, false};
    }
    server = std::make_shared<server::Server>(runtime->executor(), std::move(upstream), std::nullopt,
                                              std::move(tokens), "http://127.0.0.1:9",
                                              [](const std::string&) { return false; });
    app->states().manage(server);
  }

  // One request through the router, awaited from the calling thread.
  http::Answer route(http::Request request) {
    return asio::co_spawn(runtime->executor(), server::route(app, server, std::move(request)),
                          asio::use_future)
        .get();
  }

  std::shared_ptr<common::Runtime> runtime;
  app::AppHandle app;
  std::shared_ptr<server::Server> server;
};

// One per benchmark program, made on first use.
inline BenchApp& bench_app() {
  static BenchApp instance;
  return instance;
}

}  // namespace bench

/*
 * Wires an app::App to fake platform services and gives it a server::Server that shares its
 * runtime, credentials and shell. Requests made through get and post go to route, which calls the
 * router directly and blocks the calling thread until the answer is there. The offline store stays
 * unopened until a test asks for it.
 */
#include "support/test_app.h"

#include <stdexcept>

#include "server/router.h"
#include "support/run_sync.h"

namespace test {

// Members are initialised in the order the class declares them, so dir exists before folders takes
// its path.
TestApp::TestApp(TestAppOptions options)
    : runtime(std::make_shared<common::Runtime>(4, 2)),
      host(std::make_shared<platform::testing::HeadlessHost>()),
      credentials(options.credentials ? options.credentials
                                      : std::make_shared<platform::testing::MemoryCredentials>()),
      shell(std::make_shared<platform::testing::FakeShell>()),
      folders(std::make_shared<platform::testing::RootFolders>(dir.path())),
      spooler(std::make_shared<platform::testing::FakeSpooler>()),
      serial_ports(std::make_shared<platform::testing::FakeSerialPorts>()),
      printer_devices(std::make_shared<platform::testing::FakePrinterDevices>()),
      installer(std::make_shared<platform::testing::FakeInstaller>()) {
  app = std::make_shared<app::App>(runtime,
                                   app::Services{host, credentials, shell, folders, spooler, serial_ports,
                                                 printer_devices, installer, options.clock},
                                   "test.ventaro.desktop");
  // Tests talk to loopback only: no proxy from the environment.
  server::upstream::ClientOptions client_options{server::upstream::ProxySettings{}, options.extra_roots_pem};
  auto client = server::upstream::build_backend_client(runtime->executor(), std::move(client_options));
  server::SessionStore store(credentials, app->app_id());
  // Read before the store is moved into the server. Credentials handed over from an earlier
  // TestApp can so bring back its session.
  std::optional<server::Tokens> tokens = server::load_session(store);
  // The URL opener holds its own shared pointer to the shell instead of capturing this TestApp.
  server = std::make_shared<server::Server>(
      runtime->executor(), server::Upstream{options.backend_base, client}, std::move(store),
      std::move(tokens), options.web_origin,
      [shell = shell](const std::string& url) { return server::open_in_browser(*shell, url); });
  if (options.register_server) app->states().manage(server);
}

TestApp::~TestApp() {
  // Stopped here, while the directory, the app and the server still exist; the members are
  // destroyed only after this body.
  runtime->stop();
}

void TestApp::open_offline_store() {
  // The key is the same on every call, so a file already in this directory is opened with the key
  // it was made with.
  auto db = offline::open_offline_db(dir.path() / "offline.db", std::string(64, 'a'));
  if (!db) throw std::runtime_error("offline.db: " + db.error().text());
  offline::attach_database(server->offline, std::move(*db));
}

http::Answer TestApp::route(http::Request request) {
  // Call it from outside the runtime's threads, since it blocks. It throws when no answer comes
  // within run_sync's default 30 s.
  return run_sync(runtime->executor(), server::route(app, server, std::move(request)));
}

// Headers go through as given, here and in post; a route that needs one, such as a content type,
// gets it only from the caller.
http::Answer TestApp::get(std::string uri, http::Headers headers) {
  return route(http::Request{"GET", std::move(uri), std::move(headers), {}});
}

http::Answer TestApp::post(std::string uri, std::string body, http::Headers headers) {
  return route(http::Request{"POST", std::move(uri), std::move(headers), std::move(body)});
}

}  // namespace test

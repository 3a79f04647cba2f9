#pragma once
// A whole application without a display: runtime, headless host, in-memory credentials, a shell
// that records, folders under a temporary directory, and a registered server::Server.
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "common/http.h"
#include "platform/testing/fake_installer.h"
#include "platform/testing/fake_printer_devices.h"
#include "platform/testing/fake_serial_ports.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/fake_spooler.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace test {

struct TestAppOptions {
  std::string backend_base = "http://127.0.0.1:9";  // discard port: nothing answers
  std::string web_origin = "http://127.0.0.1:9";
  bool register_server = true;
  // PEM of a CA that the backend client trusts besides the built-in roots (a TLS fake backend's).
  std::string extra_roots_pem;
  // The credential store to start from, for a restart of the program; a fresh one when empty.
  std::shared_ptr<platform::testing::MemoryCredentials> credentials;
  // The clock of the update gate's waits; the steady clock when empty.
  std::shared_ptr<updater::Clock> clock;
};

class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {});
  ~TestApp();

  TempDir dir;  // first: the folders live in it
  std::shared_ptr<common::Runtime> runtime;
  std::shared_ptr<platform::testing::HeadlessHost> host;
  std::shared_ptr<platform::testing::MemoryCredentials> credentials;
  std::shared_ptr<platform::testing::FakeShell> shell;
  std::shared_ptr<platform::testing::RootFolders> folders;
  std::shared_ptr<platform::testing::FakeSpooler> spooler;
  std::shared_ptr<platform::testing::FakeSerialPorts> serial_ports;
  std::shared_ptr<platform::testing::FakePrinterDevices> printer_devices;
  std::shared_ptr<platform::testing::FakeInstaller> installer;
  app::AppHandle app;
  std::shared_ptr<server::Server> server;

  // Opens "offline.db" in the temporary folder with a test key into the server's offline store.
  void open_offline_store();

  // One request through server::route, awaited from the test's thread.
  http::Answer route(http::Request request);
  http::Answer get(std::string uri, http::Headers headers = {});
  http::Answer post(std::string uri, std::string body = {}, http::Headers headers = {});
};

}  // namespace test

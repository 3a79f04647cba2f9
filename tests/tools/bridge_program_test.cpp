// The bridge program as a developer runs it: the real binary, on a session bus of its own with an
// unlocked keyring, against the fake shop served over https with a throwaway authority that it is
// told to trust (--roots). Every route of the router once; selling with the backend away; a test
// ticket on a network printer on loopback; the database key where the README says.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libsecret/secret.h>

#include <fstream>
#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "bridge.h"
#include "linux/desktop.h"
#include "offline/database.h"
#include "shop.h"
#include "support/closed_port.h"
#include "support/fake_backend.h"
#include "support/loopback_printer.h"
#include "support/minisign_signer.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The credential as `secret-tool lookup service SERVICE user USER` finds it: by those two
// attributes alone, whatever schema stored it.
std::optional<std::string> secret_tool_lookup(const std::string& service, const std::string& user) {
  static const SecretSchema any_schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&any_schema, nullptr, &error, "service", service.c_str(),
                                              "user", user.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  if (secret == nullptr) return std::nullopt;
  std::string text(secret);
  secret_password_free(secret);
  return text;
}

// A ticket of 16 by 2 dots and its ESC/POS stream with a cut.
constexpr const char* TICKET_JOB = R"({"width":16,"height":2,"data":"8A8PDw=="})";
const std::string TICKET_STREAM(
    "\x1b\x40\x1d\x76\x30\x00\x02\x00\x02\x00\xf0\x0f\x0f\x0f\x1b\x64\x04\x1d\x56\x42\x00", 21);

class BridgeProgram : public ::testing::Test {
 protected:
  BridgeProgram() {
    shop.serve_on(backend);
    env = test::private_home(home);
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    // Never the machine's own print server: its queues are not this test's.
    env["CUPS_SERVER"] = (dir.path() / "no-cups.sock").string();
    install_browser();
    std::ofstream(dir.path() / "ca.pem") << backend.ca_pem();
  }

  // The desktop's web browser: it only notes the address, so a social sign-in waits.
  void install_browser() {
    const fs::path script = home / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> \"" << opened_urls.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home / ".local/share/applications");
    std::ofstream(home / ".local/share/applications/test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(home / ".config/mimeapps.list") << "[Default Applications]\n"
                                                     "x-scheme-handler/http=test-browser.desktop\n"
                                                     "x-scheme-handler/https=test-browser.desktop\n";
  }

  void start_keyring() { keyring.emplace(env, dir.path() / "keyring.log"); }

  // Starts the bridge program against the fake shop and waits for the address it prints; 0 when it
  // did not start.
  uint16_t start_bridge(std::vector<std::string> extra = {}, const test::EnvChanges& changes = {}) {
    std::vector<std::string> argv = {VENTARO_BRIDGE_PROGRAM, "0",       data.string(),
                                     backend.base_url(),     "--roots", (dir.path() / "ca.pem").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return launch(argv, changes);
  }

  // The same with a command line of its own.
  uint16_t launch(const std::vector<std::string>& argv, const test::EnvChanges& changes = {}) {
    test::EnvChanges merged = env;
    for (const auto& [name, value] : changes) merged[name] = value;
    log = dir.path() / ("bridge-" + std::to_string(++starts) + ".log");
    bridge = test::Process::start(argv, merged, log);
    const std::regex serving("serving the program on http://127\\.0\\.0\\.1:([0-9]+)");
    std::smatch found;
    std::string text;
    bool up = test::wait_until(
        [&] {
          text = read_text(log);
          return std::regex_search(text, found, serving) || !bridge.running();
        },
        20s);
    if (!up || found.empty()) return 0;
    port = static_cast<uint16_t>(std::stoi(found[1]));
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5);
    client->set_read_timeout(30);
    return port;
  }

  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                       const httplib::Headers& headers = {}) {
    if (method == "GET") return client->Get(path, headers);
    if (method == "PUT") return client->Put(path, headers, body, "application/json");
    return client->Post(path, headers, body, "application/json");
  }

  Json json_of(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

  void sign_in() {
    auto res = send("POST", "/api/auth/login",
                    Json{{"email", shop.options().email}, {"password", shop.options().password}}.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path data = dir.path() / "data";
  fs::path opened_urls = dir.path() / "opened-urls";
  test::SessionBus bus{dir.path() / "bus"};
  test::EnvChanges env;
  std::optional<test::PrivateKeyring> keyring;
  test::FakeBackend backend{{.tls = true}};
  fake_backend::Shop shop;
  test::Process bridge;
  fs::path log;
  int starts = 0;
  uint16_t port = 0;
  std::unique_ptr<httplib::Client> client;
};

// With a keyring on the bus: the key and the session in the Secret Service.
class BridgeOnKeyring : public BridgeProgram {
 protected:
  BridgeOnKeyring() { start_keyring(); }
};

// Each method and path that the router answers, once, in an order that reaches each one's own
// answer: signed in, with a ticket printer chosen before the raster route.
TEST_F(BridgeOnKeyring, AnswersEveryRouteAndKeepsRunning) {
  ASSERT_NE(start_bridge(), 0) << read_text(log);
  EXPECT_NE(read_text(log).find("in the Secret Service"), std::string::npos) << read_text(log);

  struct Route {
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  const std::string signed_in =
      Json{{"email", shop.options().email}, {"password", shop.options().password}}.dump();
  const std::vector<Route> before_social = {
      {"POST", "/api/auth/login", signed_in, 200},      {"GET", "/api/backend/companies", "", 200},
      {"GET", "/api/desktop/session", "", 200},         {"GET", "/api/desktop/update/status", "", 200},
      {"POST", "/api/desktop/update/install", "", 200},
  };
  const std::vector<Route> after_social = {
      {"GET", "/api/desktop/offline/status", "", 200},
      {"GET", "/api/desktop/offline/outbox", "", 200},
      {"POST", "/api/desktop/offline/set-aside/seen", "", 200},
      {"POST", "/api/desktop/offline/sync", "", 200},
      {"POST", "/api/desktop/print-html", R"({"html":"<p>Recibo</p>"})", 200},
      {"GET", "/api/desktop/printers", "", 200},
      {"PUT", "/api/desktop/printers",
       R"({"ticket":{"target":{"kind":"network","host":"127.0.0.1","port":9}}})", 200},
      {"GET", "/api/desktop/printers/status", "", 200},
      {"POST", "/api/desktop/print/page", R"({"to":"page","width_mm":80,"height_mm":50,"pages":[]})", 409},
      {"POST", "/api/desktop/print/raster", R"({"width":12,"height":1,"data":"AA=="})", 400},
      {"GET", "/api/desktop/nothing-here", "", 404},
      {"GET", "/_print/0b7cbe70-4d7a-4d57-9e38-0d6a49d2a1f3", "", 404},
      {"GET", "/_updater", "", 200},
      {"GET", "/_updater/updater.js", "", 200},
      {"GET", "/_updater/ventaro.json", "", 200},
      {"GET", "/_updater/lottie_light.min.js", "", 200},
      {"GET", "/", "", 200},
      {"POST", "/api/auth/logout", "", 200},
  };
  auto check = [&](const Route& route) {
    auto res = send(route.method, route.path, route.body);
    ASSERT_TRUE(res) << route.method << " " << route.path << ": no answer ("
                     << httplib::to_string(res.error()) << ")\n"
                     << read_text(log);
    EXPECT_EQ(res->status, route.status) << route.method << " " << route.path << ": " << res->body;
  };
  for (const Route& route : before_social) check(route);

  // A social sign-in waits for the browser's return until it is cancelled.
  httplib::Client social_client("127.0.0.1", port);
  social_client.set_read_timeout(30);
  auto social = std::async(std::launch::async, [&] {
    return social_client.Post("/api/desktop/social", R"({"provider":"google"})", "application/json");
  });
  // The shell's >> makes the file before echo writes the line: wait for the whole line.
  ASSERT_TRUE(test::wait_until([&] { return read_text(opened_urls).ends_with('\n'); }, 10s))
      << read_text(log);
  EXPECT_EQ(read_text(opened_urls).rfind(backend.base_url() + "/desktop/sign-in?", 0), 0u)
      << read_text(opened_urls);
  check({"POST", "/api/desktop/social/cancel", "", 200});
  auto cancelled = social.get();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 409) << cancelled->body;

  for (const Route& route : after_social) check(route);
  EXPECT_TRUE(bridge.running()) << read_text(log);
}

TEST_F(BridgeOnKeyring, SellsWithTheBackendAwayAndPrintsATestTicket) {
  ASSERT_NE(start_bridge(), 0) << read_text(log);
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // What the web client reads when the cashier opens the shop, then the local copy filled at once.
  for (const char* path : {"/api/backend/companies", "/api/backend/companies/c-1/settings",
                           "/api/backend/companies/c-1/cash-shifts/current"}) {
    auto res = send("GET", path);
    ASSERT_TRUE(res) << path;
    ASSERT_EQ(res->status, 200) << path << ": " << res->body;
  }
  Json synced = json_of(send("POST", "/api/desktop/offline/sync"));
  ASSERT_TRUE(synced["last_sync"].is_number()) << synced;

  backend.stop_serving();
  auto found = send("GET", "/api/backend/companies/c-1/items?search=arroz&limit=1");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->status, 200) << found->body;
  EXPECT_EQ(found->get_header_value("X-VQ-Offline"), "1");
  const Json item = json_of(found)["data"][0];
  const int64_t price = item["price_cents"].get<int64_t>();
  const Json sale{{"lines", {{{"item_id", item["id"]}, {"quantity_milli", 1000}}}},
                  {"payments", {{{"method", "cash"}, {"amount_cents", price}}}},
                  {"expected_total_cents", price}};
  auto captured =
      send("POST", "/api/backend/companies/c-1/invoices", sale.dump(), {{"Idempotency-Key", "k-1"}});
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->status, 202) << captured->body;
  EXPECT_EQ(json_of(captured)["provisional"]["ticket"], "P-1");
  Json status = json_of(send("GET", "/api/desktop/offline/status"));
  EXPECT_EQ(status["online"], false) << status;
  EXPECT_EQ(status["pending"], 1) << status;

  // The test ticket, as the web client sends it, on a network printer of the shop.
  test::LoopbackPrinter printer;
  const Json ticket{
      {"ticket",
       {{"target", {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}}}, {"cut", true}}}};
  auto chosen = send("PUT", "/api/desktop/printers", ticket.dump());
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->status, 200) << chosen->body;
  auto printed = send("POST", "/api/desktop/print/raster", TICKET_JOB);
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->status, 200) << printed->body;
  EXPECT_EQ(json_of(printed),
            (Json{{"ok", true}, {"printer", "127.0.0.1:" + std::to_string(printer.port())}}));
  EXPECT_TRUE(printer.received() == TICKET_STREAM);

  // The key is where the README's support note says, and opens the file with the sale in it.
  std::optional<std::string> key;
  {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    key = secret_tool_lookup(bridge::app_id(), "offline-store");
  }
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{64}")));
  auto db = offline::Database::open(data / bridge::app_id() / "offline.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("PRAGMA key = \"x'" + *key + "'\""));
  EXPECT_EQ(db->query_text("SELECT count(*) FROM outbox WHERE status = 'pending'", {}), "1");

  // With the backend back, the sale reaches it once.
  ASSERT_TRUE(backend.serve_again());
  status = json_of(send("POST", "/api/desktop/offline/sync"));
  EXPECT_EQ(status["online"], true) << status;
  EXPECT_EQ(status["pending"], 0) << status;
  ASSERT_EQ(shop.invoices().size(), 1u);
  EXPECT_EQ(shop.invoices()[0].posts, 1);
  EXPECT_TRUE(bridge.running()) << read_text(log);
}

// With a Secret Service the key outlives the bridge; in memory a restart starts a new database and
// sets the old one aside.
TEST_F(BridgeOnKeyring, KeepsItsDatabaseAcrossARestartOnlyWithASecretService) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
    size_t set_aside;
  };
  const std::vector<Case> cases = {
      {"keyring", {}, "in the Secret Service", 0},
      {"asked for memory", {"--memory"}, "in memory: a restart starts a new database", 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(data);
    for (int run = 0; run < 2; ++run) {
      ASSERT_NE(start_bridge(c.arguments), 0) << c.name << "\n" << read_text(log);
      EXPECT_NE(read_text(log).find(c.says), std::string::npos) << c.name << "\n" << read_text(log);
      bridge.stop();
    }
    size_t set_aside = 0;
    for (const auto& entry : fs::directory_iterator(data / bridge::app_id())) {
      set_aside += entry.path().filename().string().starts_with("offline-unreadable-") &&
                   entry.path().extension() == ".db";
    }
    EXPECT_EQ(set_aside, c.set_aside) << c.name;
  }
}

TEST_F(BridgeProgram, KeepsTheKeyInMemoryWithoutASessionBus) {
  ASSERT_NE(start_bridge({}, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}), 0) << read_text(log);
  EXPECT_NE(read_text(log).find("in memory: a restart starts a new database"), std::string::npos)
      << read_text(log);
  auto status = send("GET", "/api/desktop/offline/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(json_of(status)["available"], true) << status->body;
}

// What the command line refuses, before anything starts.
TEST_F(BridgeProgram, RefusesABrokenCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
  };
  const std::string ca = (dir.path() / "ca.pem").string();
  const std::vector<Case> cases = {
      {"too few", {"0", "d"}, "PORT, DATA_DIR and BACKEND_URL are needed"},
      {"port", {"80a", "d", "http://127.0.0.1:9"}, "PORT is not a port number"},
      {"port too large", {"65536", "d", "http://127.0.0.1:9"}, "PORT is not a port number"},
      {"backend", {"0", "d", "127.0.0.1:9"}, "BACKEND_URL is not an http(s) address"},
      {"unknown option", {"0", "d", "http://127.0.0.1:9", "--rots", ca}, "unknown argument: --rots"},
      {"roots missing", {"0", "d", "http://127.0.0.1:9", "--roots", ca + ".gone"}, "cannot be read"},
      {"roots not pem", {"0", "d", "http://127.0.0.1:9", "--roots", "/dev/null"}, "holds no PEM certificate"},
      {"update url alone",
       {"0", "d", "http://127.0.0.1:9", "--update-url", "https://127.0.0.1:1/m.json"},
       "--update-url and --update-key go together"},
      {"update url not https",
       {"0", "d", "http://127.0.0.1:9", "--update-url", "http://127.0.0.1:1/m.json", "--update-key", ca},
       "--update-url is not an https address"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VENTARO_BRIDGE_PROGRAM};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    fs::path out = dir.path() / "refused.log";
    test::Process refused = test::Process::start(argv, env, out);
    EXPECT_EQ(refused.wait_exit(10s), 2) << c.name;
    std::string text = read_text(out);
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("usage: ventaro-bridge PORT DATA_DIR BACKEND_URL"), std::string::npos) << c.name;
  }
}

// Without a session bus the bridge keeps its credentials in memory and talks no D-Bus, whose GLib
// locks the thread checker cannot see.
const test::EnvChanges WITHOUT_BUS = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};

// A backend that cannot be reached is only "cannot connect" in the browser; the terminal tells why,
// without the query, which may carry a code that is not for a log.
TEST_F(BridgeProgram, SaysWhyABackendCallGetsNoAnswer) {
  struct Case {
    const char* name;
    std::string backend_url;
    bool roots;
    std::string method;
    std::string path;
    std::string says;
  };
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::closed_port());
  const std::vector<Case> cases = {
      {"an authority it was not told to trust", backend.base_url(), false, "POST", "/api/auth/login",
       "ventaro-bridge: no answer from the backend: POST " + backend.base_url() +
           "/auth/login: certificate not trusted"},
      {"nothing listening", nowhere, true, "GET", "/api/auth/public/invitation?token=secret-code",
       "ventaro-bridge: no answer from the backend: GET " + nowhere + "/auth/invitation: connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    std::vector<std::string> argv = {VENTARO_BRIDGE_PROGRAM, "0", data.string(), c.backend_url};
    if (c.roots) argv.insert(argv.end(), {"--roots", (dir.path() / "ca.pem").string()});
    ASSERT_NE(launch(argv, WITHOUT_BUS), 0) << read_text(log);
    auto res = send(c.method, c.path, R"({"email":"a@b.c","password":"pw"})");
    ASSERT_TRUE(res) << read_text(log);
    EXPECT_EQ(res->status, 503);
    EXPECT_TRUE(test::wait_until([&] { return read_text(log).find(c.says) != std::string::npos; }, 10s))
        << read_text(log);
    EXPECT_EQ(read_text(log).find("secret-code"), std::string::npos);
    bridge.stop();
  }
}

TEST_F(BridgeProgram, SaysSoWhenItEndsForAnInstalledUpdate) {
  test::MinisignKey key;
  const fs::path ran = dir.path() / "installer-ran";
  const std::string installer = "#!/bin/sh\ntouch '" + ran.string() + "'\n";
  shop.publish_update(
      backend.base_url(),
      {"99.0.0", installer, key.sign(installer, test::MinisignKey::trusted_comment("ventaro", "99.0.0"))});
  std::ofstream(dir.path() / "update.pub") << key.public_key_text();
  std::vector<std::string> argv = {VENTARO_BRIDGE_PROGRAM,
                                   "0",
                                   data.string(),
                                   backend.base_url(),
                                   "--roots",
                                   (dir.path() / "ca.pem").string(),
                                   "--update-url",
                                   backend.base_url() + fake_backend::MANIFEST_PATH,
                                   "--update-key",
                                   (dir.path() / "update.pub").string()};
  log = dir.path() / "bridge-update.log";
  test::EnvChanges without_bus = env;
  for (const auto& [name, value] : WITHOUT_BUS) without_bus[name] = value;
  bridge = test::Process::start(argv, without_bus, log);
  EXPECT_EQ(bridge.wait_exit(30s), 0) << read_text(log);
  EXPECT_NE(read_text(log).find("ventaro-bridge: an update was installed"), std::string::npos)
      << read_text(log);
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(ran); }, 10s)) << "the installer ran";
}

}  // namespace

// Whole requests through server::route, as the webview would send them, with a signed-in user, a
// printer state, an offline store that may sell offline and a backend address where nothing
// listens: a request that reaches the proxy is refused the connection at once and ends in the
// offline answer. Every request must be answered, the tokens never appear in an answer, no answer
// header can split a header line, and the Origin guard holds.
//
// Input, like an HTTP request: "METHOD URI", then "Name: value" lines, an empty line and the body.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string_view>
#include <vector>

#include "app/updater/state.h"
#include "app/windows/prints.h"
#include "common/crypto.h"
#include "fuzz_support.h"
#include "offline/cache.h"
#include "offline/selling.h"
#include "platform/testing/fake_printer_devices.h"
#include "platform/testing/fake_serial_ports.h"
#include "platform/testing/fake_shell.h"
#include "platform/testing/fake_spooler.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "printing/state.h"
#include "server/proxy.h"
#include "server/router.h"
#include "server/social.h"

namespace {

using namespace std::chrono_literals;

// A loopback port that was free a moment ago and that nobody listens on.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  fuzz::require(fd >= 0, "a socket for finding a free port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  fuzz::require(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "a free loopback port");
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string token_for(const std::string& user) {
  return "eyJhbGciOiJIUzI1NiJ9." +
         common::base64_encode(server::Json{{"sub", user}}.dump(), common::Base64::UrlUnpadded) +
         ".c2lnbmF0dXJl";
}

const printing::Settings SETTINGS{
    .ticket = printing::Ticket{.target = {printing::Target::System{"Tickets"}}},
    .page = printing::Page{"Hojas"},
    .labels = printing::Labels{"Etiquetas"},
};

struct FuzzApp {
  explicit FuzzApp(const std::filesystem::path& dir)
      : runtime(std::make_shared<common::Runtime>(2, 1)),
        host(std::make_shared<platform::testing::HeadlessHost>()),
        spooler(std::make_shared<platform::testing::FakeSpooler>()),
        tokens{token_for("u1"), "refresh-secret-u1", static_cast<uint64_t>(offline::unix_now()) + 86400 * 365,
               false} {
    // Nothing is printed, so nothing is kept: the spooler refuses writes and no printer has a device.
    spooler->set_printers({"Tickets", "Hojas", "Etiquetas"}, "Tickets");
    spooler->fail_writes("sin papel");
    app = std::make_shared<app::App>(
        runtime,
        app::Services{host, std::make_shared<platform::testing::MemoryCredentials>(),
                      std::make_shared<platform::testing::FakeShell>(),
                      std::make_shared<platform::testing::RootFolders>(dir), spooler,
                      std::make_shared<platform::testing::FakeSerialPorts>(),
                      std::make_shared<platform::testing::FakePrinterDevices>()},
        "fuzz.ventaro.desktop");
    const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
    auto client = server::upstream::build_backend_client(
        runtime->executor(), server::upstream::ClientOptions{server::upstream::ProxySettings{}, {}});
    server =
        std::make_shared<server::Server>(runtime->executor(), server::Upstream{base, client}, std::nullopt,
                                         tokens, base, [](const std::string&) { return false; });
    app->states().manage(server);
    app->states().manage(std::make_shared<updater::State>(runtime->executor()));
    printing_state = std::make_shared<printing::State>(runtime->executor(), dir / "printers.json", SETTINGS);
    app->states().manage(printing_state);
    // Bounds that no request should reach; they keep a mistake from hanging the fuzzer.
    app->states().manage(std::make_shared<server::proxy::Limits>(server::proxy::Limits{2s}));
    app->states().manage(std::make_shared<server::social::Limits>(server::social::Limits{50ms, 50ms, 50ms}));

    auto db = offline::open_offline_db(dir / "offline.db", std::string(64, 'f'));
    fuzz::require(static_cast<bool>(db), "the temporary offline.db opens");
    fuzz::without_sync(*db);
    offline::attach_database(server->offline, std::move(*db));
  }

  // Each input starts from the same state: signed in, online, the printer choices, a company that
  // may sell offline with one sale waiting, no print window.
  void reset() {
    if (server->session.tokens() != tokens) server->session.set(tokens);
    server->offline.online = true;
    printing_state->settings.with([](printing::Settings& s) { s = SETTINGS; });
    offline::with_db(server->offline, [](offline::Database& db) {
      (void)db.run("DELETE FROM outbox", {});
      (void)offline::insert_outbox(db, {.company = "7",
                                        .user_id = "u1",
                                        .kind = "invoice",
                                        .path = "companies/7/invoices",
                                        .body = R"({"offline":{"ref":"r0"}})",
                                        .ref = "r0",
                                        .seq = 1,
                                        .captured_at = "2026-01-31T09:05:07Z",
                                        .total_cents = 100});
      fuzz::require(static_cast<bool>(offline::cache_response(db, "companies/7/settings", "7",
                                                              R"({"offline_sales_enabled":true})")),
                    "the set-up is written");
      fuzz::require(static_cast<bool>(offline::cache_response(db, "companies/7/cash-shifts/current", "7",
                                                              R"({"expected_cents":1000,"id":"s1"})")),
                    "the set-up is written");
      fuzz::require(static_cast<bool>(offline::kv_set(db, "synced:7", std::to_string(offline::unix_now()))),
                    "the set-up is written");
    });
    for (const std::string& label : host->window_labels()) (void)host->destroy(label);
    windows::prints(*app).documents.with([](auto& documents) { documents.clear(); });
  }

  std::shared_ptr<common::Runtime> runtime;
  std::shared_ptr<platform::testing::HeadlessHost> host;
  std::shared_ptr<platform::testing::FakeSpooler> spooler;
  server::Tokens tokens;
  app::AppHandle app;
  std::shared_ptr<server::Server> server;
  std::shared_ptr<printing::State> printing_state;
};

http::Request parse_request(std::string_view input) {
  http::Request request;
  auto line = [&input]() {
    size_t end = input.find('\n');
    std::string_view taken = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return taken;
  };
  std::string_view first = line();
  size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  request.uri = space == std::string_view::npos ? std::string() : std::string(first.substr(space + 1));
  // At most 64 headers, as a bound on what one input can ask for.
  for (int n = 0; n < 64 && !input.empty(); ++n) {
    std::string_view header = line();
    if (header.empty()) break;
    size_t colon = header.find(':');
    std::string_view name = header.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.add(std::string(name), std::string(value));
  }
  request.body = std::string(input);
  return request;
}

bool refused_by_origin(const http::Request& request) {
  if (!request.path().starts_with("/api/") || request.method == "GET" || request.method == "HEAD")
    return false;
  const std::string* origin = request.headers.find("origin");
  return origin != nullptr && *origin != "null" && *origin != "vq://localhost" &&
         *origin != "http://vq.localhost";
}

bool has_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::TempDir dir;
  static FuzzApp* fuzz_app = new FuzzApp(dir.path());  // never torn down: its workers run to the end
  FuzzApp& f = *fuzz_app;
  f.reset();

  const std::string_view input = fuzz::text(data, size);
  http::Request request = parse_request(input);
  const bool origin_refused = refused_by_origin(request);
  auto answered = asio::co_spawn(f.runtime->executor(), server::route(f.app, f.server, std::move(request)),
                                 asio::use_future);
  fuzz::require(answered.wait_for(10s) == std::future_status::ready, "every request is answered");
  http::Answer answer = answered.get();

  fuzz::require(answer.status >= 100 && answer.status <= 999, "the status is a status");
  if (origin_refused) fuzz::require(answer.status == 403, "a foreign Origin is refused");
  // A token the request itself carries may come back as an echo of what the page sent (a cash
  // movement's reason, say): only a token the page never had is a leak.
  std::vector<std::string_view> secrets;
  for (const std::string* secret : {&f.tokens.access_token, &f.tokens.refresh_token}) {
    if (input.find(*secret) == std::string::npos) secrets.push_back(*secret);
  }
  for (std::string_view secret : secrets) {
    fuzz::require(answer.body.find(secret) == std::string::npos, "no token in an answer's body");
  }
  for (const auto& [name, value] : answer.headers) {
    fuzz::require(!has_line_break(name) && !has_line_break(value), "no answer header splits a line");
    for (std::string_view secret : secrets) {
      fuzz::require(value.find(secret) == std::string::npos, "no token in an answer's header");
    }
  }
  return 0;
}

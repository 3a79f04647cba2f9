/*
 * Runs the program on a thread of its own over a headless host and relays loopback HTTP
 * connections into that host's private scheme. start() binds the port, launches the program thread
 * and blocks until setup has reported or the program has returned; the accept loop is spawned only
 * after a successful setup. Each connection is a coroutine that converts a request, checks its
 * Host, awaits the program's answer and writes it back. The setup result and the exit code cross
 * from the program thread to start() and wait() under one mutex and condition variable.
 */
#include "bridge.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/config.h"
#include "app/run.h"
#include "build_info.h"
#include "common/async.h"
#include "platform/linux/cups_spooler.h"
#include "platform/linux/detached_installer.h"
#include "platform/linux/serial_ports.h"
#include "platform/linux/xdg.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "server/answers.h"

namespace bridge {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace fs = std::filesystem;
using asio::ip::tcp;

namespace {

// Past 67,108,864 bytes Beast fails the read and serve() drops the connection without a reply, so
// this must stay the larger limit for a client to get the router's own answer.
constexpr uint64_t BODY_LIMIT = 64ull * 1024 * 1024;  // above every limit of the router, which then answers
constexpr const char* APP_ID_SUFFIX = ".bridge";

// Roaming and local data are one folder, as for the program on Linux, and so is the cache, which
// no webview fills here; downloads and the temporary folder are the user's.
class DataFolders : public platform::Folders {
 public:
  explicit DataFolders(fs::path root) : m_root(std::move(root)) {}
  common::Result<fs::path> roaming_data() override { return m_root; }
  common::Result<fs::path> local_data() override { return m_root; }
  common::Result<fs::path> cache() override { return m_root; }
  common::Result<fs::path> downloads() override { return m_user.downloads(); }
  common::Result<fs::path> temp() override { return m_user.temp(); }

 private:
  fs::path m_root;
  platform::xdg::XdgFolders m_user;
};

// The headless host, telling when the program's setup step has ended: requests are served only
// after it succeeded, as no webview exists before then.
class ProgramHost : public platform::testing::HeadlessHost {
 public:
  using SetupDone = std::function<void(const common::Result<void>&)>;
  explicit ProgramHost(SetupDone done) : m_done(std::move(done)) {}

  int run(platform::RunOptions options) override {
    // The original step is moved into the closure before the assignment replaces it. An empty step
    // counts as success, and `done` hears the result before the host does.
    options.setup = [setup = std::move(options.setup), done = m_done]() -> common::Result<void> {
      common::Result<void> result = setup ? setup() : common::Result<void>{};
      done(result);
      return result;
    };
    return HeadlessHost::run(std::move(options));
  }

  bool exit(int code) override {
    // Set before the base call, so a thread that wakes because the run has ended already sees it.
    m_asked_to_end = true;
    return HeadlessHost::exit(code);
  }
  bool asked_to_end() const { return m_asked_to_end; }

 private:
  SetupDone m_done;
  std::atomic<bool> m_asked_to_end = false;
};

// The program's built-in configuration, pointed at the bridge's backend.
void point_at_backend(app::StartupContext& context, const Options& options) {
  // This appends rather than assigns, so it must run once per context.
  context.settings.app_id += APP_ID_SUFFIX;
  context.backend_url = options.backend_url;
  context.web_origin = options.web_origin.empty() ? options.backend_url : options.web_origin;
  context.extra_roots_pem = options.extra_roots_pem;
  // A backend that cannot be reached shows in the browser only as "cannot connect"; the reason goes
  // to the terminal.
  context.report_no_answer = [](const std::string& line) {
    std::fprintf(stderr, "ventaro-bridge: no answer from the backend: %s\n", line.c_str());
    std::fflush(stderr);
  };
  // Indexing creates the entry if it is missing, and a null entry becomes an object on first use,
  // so both branches work without prior updater settings. The one-element array replaces the
  // configured endpoints instead of adding to them.
  nlohmann::ordered_json& updater = context.settings.plugin_settings["updater"];
  if (options.updates) {
    updater["endpoints"] = nlohmann::ordered_json::array({options.updates->manifest_url});
    updater["pubkey"] = options.updates->public_key;
  } else {
    // Without a key the setup step builds no updater.
    updater["pubkey"] = "";
  }
}

// The bridge's own address as a browser names it. A page elsewhere whose name an attacker makes
// resolve to 127.0.0.1 (DNS rebinding) sends its own name, and the signed-in user's data behind the
// GET routes stays out of its reach.
struct OwnAddress {
  // Taken from the bound socket, not from the options, where 0 means that the system chooses.
  uint16_t port = 0;

  // With port 8080, "localhost:8080" loses its suffix and matches, while "localhost" alone and
  // "example.com:8080" are refused. On port 80 a bare name passes too, because browsers leave out
  // the default port.
  bool is_host(std::string_view host) const {
    const std::string suffix = ":" + std::to_string(port);
    std::string_view name = host;
    if (name.ends_with(suffix)) {
      name.remove_suffix(suffix.size());
    } else if (port != 80) {
      return false;
    }
    return name == "127.0.0.1" || beast::iequals(name, "localhost");
  }

  bool is_origin(std::string_view origin) const {
    constexpr std::string_view SCHEME = "http://";
    return origin.starts_with(SCHEME) && is_host(origin.substr(SCHEME.size()));
  }
};

http::Request to_router(const bhttp::request<bhttp::string_body>& in, const OwnAddress& own) {
  http::Request out;
  out.method = std::string(in.method_string());
  out.uri = std::string(in.target());
  for (const auto& field : in) {
    std::string name(field.name_string());
    std::string value(field.value());
    // Pages served by the bridge stand in for the webview's own origin.
    if (beast::iequals(name, "origin") && own.is_origin(value)) value = "http://vq.localhost";
    // Moved only now, since the comparison above still reads both. Adding field by field keeps
    // repeated headers.
    out.headers.add(std::move(name), std::move(value));
  }
  out.body = in.body();
  return out;
}

bhttp::response<bhttp::string_body> from_router(http::Answer answer, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(answer.status));
  // insert() keeps repeated names as separate fields, where set() would leave only the last, for
  // instance of several Set-Cookie headers.
  for (const auto& header : answer.headers) out.insert(header.name, header.value);
  out.body() = std::move(answer.body);
  out.keep_alive(keep_alive);
  // Has to follow the body assignment, because Content-Length is computed from the body as it
  // stands here.
  out.prepare_payload();
  return out;
}

}  // namespace

std::string app_id() {
  return std::string(build_info::app_id) + APP_ID_SUFFIX;
}

// Shared by the caller's thread, the program thread and the runtime's coroutines. The mutex guards
// only `setup` and `exit_code`; the host, acceptor and own address are set by start() before the
// accept loop that reads them exists.
struct Bridge::Impl {
  Options options;
  std::shared_ptr<common::Runtime> runtime = std::make_shared<common::Runtime>();
  std::shared_ptr<ProgramHost> host;
  std::unique_ptr<tcp::acceptor> acceptor;
  OwnAddress own;
  std::thread program;

  std::mutex mutex;
  std::condition_variable changed;
  // Empty means not reported yet, which differs from a reported failure held inside.
  std::optional<common::Result<void>> setup;
  std::optional<int> exit_code;

  void report_setup(const common::Result<void>& result) {
    std::lock_guard lock(mutex);
    setup = result;
    changed.notify_all();
  }

  void report_end(int code) {
    std::lock_guard lock(mutex);
    exit_code = code;
    changed.notify_all();
  }

  app::Platform program_platform() {
    app::Platform services;
    // Captures the pointer's present value, so `host` must be created before this function is
    // called. The program then runs on the very object that through_scheme() sends requests to.
    services.build_host = [host = host](const platform::HostSetup&) {
      return common::Result<std::shared_ptr<platform::WindowHost>>(host);
    };
    services.credentials =
        options.credentials ? options.credentials : std::make_shared<platform::testing::MemoryCredentials>();
    services.shell = std::make_shared<platform::xdg::XdgShell>();
    services.folders = std::make_shared<DataFolders>(options.data_dir);
    services.spooler = std::make_shared<platform::CupsSpooler>();
    services.serial_ports = std::make_shared<platform::LinuxSerialPorts>();
    services.printer_devices = std::make_shared<platform::CupsPrinterDevices>();
    if (options.updates) services.installer = std::make_shared<platform::DetachedInstaller>();
    services.runtime = runtime;
    // The hook keeps its own copy of the options, as `options` is still read by start()
    // afterwards.
    services.adjust_configuration = [wanted = options](app::StartupContext& context) {
      point_at_backend(context, wanted);
      return common::Result<void>{};
    };
    return services;
  }

  // The road of a webview request: the host's scheme handler, then the answer it completes.
  asio::awaitable<http::Answer> through_scheme(http::Request request) {
    auto [sender, receiver] = common::Oneshot<http::Answer>::make(co_await asio::this_coro::executor);
    auto shared_sender = std::make_shared<common::Oneshot<http::Answer>::Sender>(std::move(sender));
    host->request(std::move(request),
                  [shared_sender](http::Answer answer) { shared_sender->send(std::move(answer)); });
    // Suspends this coroutine without blocking a thread, so other connections proceed while the
    // program works.
    std::optional<http::Answer> answer = co_await receiver.receive();
    // Only a program that is ending drops a request without an answer.
    if (!answer) co_return http::Answer{.status = 503, .headers = {}, .body = {}};
    co_return std::move(*answer);
  }

  asio::awaitable<http::Answer> answer(const bhttp::request<bhttp::string_body>& in) {
    http::Request request = to_router(in, own);
    // A missing or repeated Host is refused as well as a foreign one, before the program sees the
    // request. The conversion comes first because the refusal takes its language from the
    // converted request.
    if (in.count(bhttp::field::host) != 1 || !own.is_host(in[bhttp::field::host])) {
      co_return server::error_answer(403, server::request_lang(request), "Solicitud rechazada.");
    }
    co_return co_await through_scheme(std::move(request));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Lives outside the loop because a read may take in the start of the next pipelined request,
    // which the next round must find here. The parser handles a single message and is made anew
    // each time.
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (true) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(BODY_LIMIT);
      std::tie(ec, std::ignore) =
          co_await bhttp::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      // Also the normal way out, when the client closes an idle connection.
      if (ec) break;
      auto request = parser.release();
      bool keep_alive = request.keep_alive();
      auto response = from_router(co_await answer(request), request.version(), keep_alive);
      std::tie(ec, std::ignore) =
          co_await bhttp::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
      if (ec || !keep_alive) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // Closing or cancelling the acceptor ends the loop; after other errors it goes on
        // accepting.
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // Detached, so a slow client does not hold up the next accept.
      common::spawn_detached(runtime->executor(), serve(std::move(socket)));
    }
  }
};

Bridge::Bridge(Options options) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = std::move(options);
}

Bridge::~Bridge() {
  Impl& impl = *m_impl;
  // The order matters: quit() lets the program thread return, the join waits for it, and the
  // runtime it shares is stopped only afterwards. If start() never got as far as the host, the
  // first two steps do nothing.
  quit(0);
  if (impl.program.joinable()) impl.program.join();
  // The connections and the accept loop end here; they hold the host and the acceptor of `impl`.
  impl.runtime->stop();
}

common::Result<uint16_t> Bridge::start() {
  Impl& impl = *m_impl;
  // The host marks a started bridge. A failed bind leaves it empty, so start() can be tried again;
  // a failed setup does not.
  if (impl.host) return common::fail("the bridge was started already");
  auto acceptor = std::make_unique<tcp::acceptor>(impl.runtime->executor());
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl.options.port);
  beast::error_code ec;
  // Each step runs only if the earlier ones succeeded, so `ec` keeps the first failure. Listening
  // before the program starts means that a port in use is reported without launching anything.
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return common::fail("127.0.0.1:" + std::to_string(impl.options.port) +
                        " cannot be served: " + ec.message());
  impl.own = OwnAddress{acceptor->local_endpoint().port()};
  impl.acceptor = std::move(acceptor);

  impl.host =
      std::make_shared<ProgramHost>([&impl](const common::Result<void>& done) { impl.report_setup(done); });
  // The services are built in the capture, on the calling thread, and then moved into the program.
  impl.program = std::thread([&impl, services = impl.program_platform()]() mutable {
    impl.report_end(app::run_program(std::move(services)));
  });
  {
    std::unique_lock lock(impl.mutex);
    // The exit code is part of the condition because the program may return without reaching its
    // setup step, and waiting for `setup` alone would then never end.
    impl.changed.wait(lock, [&] { return impl.setup || impl.exit_code; });
    if (!impl.setup || !*impl.setup) {
      return common::fail("the program did not start" +
                          (impl.setup ? ": " + impl.setup->error().message : std::string()));
    }
  }
  // Clients that connected during setup have been waiting in the listen backlog and are served
  // from here on.
  common::spawn_detached(impl.runtime->executor(), impl.accept_loop());
  return impl.own.port;
}

int Bridge::wait() {
  Impl& impl = *m_impl;
  if (!impl.host) return 1;
  std::unique_lock lock(impl.mutex);
  // The code stays set, so later calls return at once with the same value.
  impl.changed.wait(lock, [&] { return impl.exit_code.has_value(); });
  return *impl.exit_code;
}

void Bridge::quit(int code) {
  // Only asks for the end and returns; wait() or the destructor sees it happen. Before start() it
  // does nothing.
  if (m_impl->host) m_impl->host->quit(code);
}

bool Bridge::ended_by_itself() const {
  return m_impl->host && m_impl->host->asked_to_end();
}

}  // namespace bridge

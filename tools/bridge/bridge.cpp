/*
 * Accepts HTTP connections on the loopback address and passes each request to server::route, then
 * writes the answer back. The constructor assembles an application without a display around a real
 * backend client; start() binds the port and spawns the accept loop, which spawns one serve task
 * per connection. Those tasks share the server and the bridge's own origin through Impl, and run
 * on the executor of its runtime. The destructor closes the acceptor and then stops the runtime.
 */
#include "bridge.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/testing/fake_shell.h"
#include "platform/testing/headless_host.h"
#include "platform/testing/memory_credentials.h"
#include "server/router.h"
#include "server/server.h"

namespace bridge {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;

namespace {

// A larger body makes the read in serve fail, which ends the connection without an answer.
constexpr uint64_t body_limit = 64ull * 1024 * 1024;  // above every limit of the router, which then answers

// The target is copied whole, query included, and header fields are added one by one, so repeated
// names stay separate.
http::Request to_router(const bhttp::request<bhttp::string_body>& in, const std::string& own_origin) {
  http::Request out;
  out.method = std::string(in.method_string());
  out.uri = std::string(in.target());
  for (const auto& field : in) {
    std::string name(field.name_string());
    std::string value(field.value());
    // Pages served by the bridge stand in for the webview's own origin.
    if (beast::iequals(name, "origin") && value == own_origin) value = "http://vq.localhost";
    out.headers.add(std::move(name), std::move(value));
  }
  out.body = in.body();
  return out;
}

// Uses insert rather than set, so that repeated headers such as Set-Cookie all survive.
// prepare_payload derives Content-Length from the body and so has to come after it is filled.
bhttp::response<bhttp::string_body> from_router(http::Answer answer, unsigned version, bool keep_alive) {
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(answer.status));
  for (const auto& header : answer.headers) out.insert(header.name, header.value);
  out.body() = std::move(answer.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

}  // namespace

struct Bridge::Impl {
  Options options;
  std::shared_ptr<common::Runtime> runtime;
  std::shared_ptr<server::Server> server;
  std::unique_ptr<tcp::acceptor> acceptor;
  // Written by start() before the accept loop is spawned and only read afterwards.
  std::string own_origin;

  // The connections and the accept loop hold the application weakly: it owns the runtime that holds
  // them, and a strong hold from a task still waiting at the end would keep both alive for ever.
  asio::awaitable<void> serve(tcp::socket socket, std::weak_ptr<app::App> weak_app) {
    // Lives as long as the connection, because a read may take in bytes of the next request. The
    // parser handles a single message and is made anew on each pass.
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (true) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(body_limit);
      std::tie(ec, std::ignore) = co_await bhttp::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      // Covers a client that simply closes its connection between requests as well as a malformed
      // or oversized request.
      if (ec) break;
      auto request = parser.release();
      bool keep_alive = request.keep_alive();
      // Locked only once a request has arrived and then moved into route, so a connection idling
      // in async_read keeps no hold on the application.
      app::AppHandle app = weak_app.lock();
      if (!app) break;
      http::Answer answer = co_await server::route(std::move(app), server, to_router(request, own_origin));
      auto response = from_router(std::move(answer), request.version(), keep_alive);
      std::tie(ec, std::ignore) = co_await bhttp::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
      if (ec || !keep_alive) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::awaitable<void> accept_loop(std::weak_ptr<app::App> app) {
    while (true) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // Closing the acceptor cancels the pending accept with this error, which ends the loop;
        // after other errors it goes on accepting.
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // Spawned rather than awaited, so one slow connection does not keep others from being
      // accepted.
      common::spawn_detached(runtime->executor(), serve(std::move(socket), app));
    }
  }
};

Bridge::Bridge(Options options) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = std::move(options);
  m_impl->runtime = std::make_shared<common::Runtime>();
  auto credentials = std::make_shared<platform::testing::MemoryCredentials>();
  app::Services services{std::make_shared<platform::testing::HeadlessHost>(), credentials,
                         std::make_shared<platform::testing::FakeShell>(),
                         std::make_shared<platform::testing::RootFolders>(m_impl->options.data_dir)};
  m_app = std::make_shared<app::App>(m_impl->runtime, services, "bridge.ventaro.desktop");

  std::string base = m_impl->options.backend_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The real backend client, and a session kept in memory for the bridge's run.
  auto executor = m_impl->runtime->executor();
  server::SessionStore store(credentials, m_app->app_id());
  // Has to be read before the store is moved into the server below. The credentials were just
  // created in memory, so a new bridge starts signed out.
  std::optional<server::Tokens> tokens = server::load_session(store);
  m_impl->server = std::make_shared<server::Server>(
      executor, server::Upstream{base, server::upstream::build_backend_client(executor)}, std::move(store),
      std::move(tokens), base,
      [shell = services.shell](const std::string& url) { return server::open_in_browser(*shell, url); });
  m_app->states().manage(m_impl->server);
}

Bridge::~Bridge() {
  // Null if start() was never called. The close is posted to the acceptor's executor, because
  // accept_loop uses the acceptor there and it must not be touched from two threads at once.
  if (m_impl->acceptor) {
    asio::post(m_impl->acceptor->get_executor(), [acceptor = m_impl->acceptor.get()] {
      beast::error_code ignored;
      acceptor->close(ignored);
    });
  }
  m_impl->runtime->stop();
}

uint16_t Bridge::start() {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), m_impl->options.port);
  m_impl->acceptor = std::make_unique<tcp::acceptor>(m_impl->runtime->executor(), endpoint);
  // Read back from the socket, since with options.port at 0 the system picks the number. The
  // origin must be set before the loop is spawned, as the first request may need it at once.
  uint16_t port = m_impl->acceptor->local_endpoint().port();
  m_impl->own_origin = "http://127.0.0.1:" + std::to_string(port);
  common::spawn_detached(m_impl->runtime->executor(), m_impl->accept_loop(m_app));
  return port;
}

}  // namespace bridge

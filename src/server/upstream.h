#pragma once
// The backend HTTPS client shared by every task, the builders of its requests, its answers and the
// two ways a call can fail.
//
//   auto request = with_json_body(with_accept_language(new_request(client, "POST", base + "/auth/login"),
//   lang),
//                                 Json{{"email", email}, {"password", password}});
//   Sent sent = co_await send(std::move(request));
//   if (!sent) { ... no answer: the backend cannot be reached ... }
//   auto body = co_await read_json(*sent);   // unusable answer when the body is cut off or not JSON
//
// Builders never fail by themselves: a step that cannot be carried out leaves its error in the
// request, and sending that request fails as no answer without touching the wire.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "build_info.h"
#include "common/http.h"
#include "common/result.h"
#include "server/answers.h"
#include "server/session.h"

namespace asio = boost::asio;

namespace server {
struct Server;
}  // namespace server

namespace server::upstream {

namespace detail {
constexpr std::string_view PRODUCT = "VentaroDesktop/";
constexpr std::string_view VERSION = build_info::version;
constexpr std::array<char, PRODUCT.size() + VERSION.size()> user_agent_chars() {
  std::array<char, PRODUCT.size() + VERSION.size()> out{};
  for (size_t i = 0; i < PRODUCT.size(); ++i) out[i] = PRODUCT[i];
  for (size_t i = 0; i < VERSION.size(); ++i) out[PRODUCT.size() + i] = VERSION[i];
  return out;
}
inline constexpr auto USER_AGENT_STORAGE = user_agent_chars();
}  // namespace detail

// Sent with every backend call, with Accept "*/*".
inline constexpr std::string_view USER_AGENT{detail::USER_AGENT_STORAGE.data(),
                                             detail::USER_AGENT_STORAGE.size()};

// Calls of the synchronisation are bounded by this; sign-in calls are not bounded.
inline constexpr std::chrono::milliseconds SYNC_CALL_TIMEOUT{30'000};
// The token refresh holds the refresh lock across its call, so it is bounded too: a backend that
// never answers would otherwise hold every caller that needs a refresh behind it.
inline constexpr std::chrono::milliseconds REFRESH_TIMEOUT{120'000};

// The most of an answer's body that is read; beyond it the answer cannot be read. Answers the
// program parses itself (sign-in, refresh, the update manifest, the synchronisation) get the smaller
// bound, which still holds a catalogue page of 200 large items many times over; answers that go on
// to the web client or into the documents folder get the larger one.
inline constexpr size_t JSON_ANSWER_LIMIT = size_t{8} << 20;
inline constexpr size_t FORWARDED_ANSWER_LIMIT = size_t{64} << 20;

// Proxies by the scheme of the URL; curl itself ignores an upper-case HTTP_PROXY.
struct ProxySettings {
  std::string http;
  std::string https;
  std::string all;
  std::string no_proxy;
  // Lower case wins over upper case, as in curl.
  static ProxySettings from_environment();
  // The proxy for a URL ("" for none).
  const std::string& for_url(std::string_view url) const;
};

// One line about a backend call that got no answer: method, address without its query, and the
// transport's reason ("GET https://api.example.com/health: connection refused (...)").
using NoAnswerReport = std::function<void(const std::string& line)>;

struct ClientOptions {
  ProxySettings proxy = ProxySettings::from_environment();
  // PEM roots trusted besides the built-in set. The program never sets it; tests add their own CA.
  std::string extra_roots_pem;
  // Told of every call that gets no answer, a cancelled one excepted. The program sets none: its
  // statuses tell the user; the developer bridge writes the lines to standard error.
  NoAnswerReport report_no_answer;
};

class Client;

// The one client of the process; stops the program with "the HTTP client builds" when it cannot be made.
std::shared_ptr<Client> build_backend_client(asio::any_io_executor executor, ClientOptions options = {});
common::Result<std::shared_ptr<Client>> try_build_client(asio::any_io_executor executor,
                                                         ClientOptions options);

// The final answer's status and headers, and one piece of its body.
using BodyObserver = std::function<bool(int status, const http::Headers& headers, std::string_view piece)>;

// A request under construction.
struct Request {
  std::shared_ptr<Client> client;
  std::string method;
  std::string url;
  http::Headers headers;
  // Lower-case names whose values never appear in printed output (the bearer token).
  std::vector<std::string> sensitive;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;
  // Bounds a transfer by progress rather than by its length: it fails when no byte has moved in
  // either direction (sent or received) for this long; connecting is bounded by it as well.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // A longer body, or a Content-Length over it, stops the transfer: the body cannot be read.
  size_t body_limit = JSON_ANSWER_LIMIT;
  // Told of each piece of the final answer's body as it arrives; false stops the transfer, whose
  // body then cannot be read.
  BodyObserver on_body;
  // The first builder step that failed; such a request never reaches the wire.
  std::optional<std::string> error;

  bool is_sensitive(std::string_view name) const;
};
// Method, URL and headers, sensitive values masked.
std::ostream& operator<<(std::ostream& os, const Request& request);

Request new_request(std::shared_ptr<Client> client, std::string method, std::string url);
Request request_for_url(std::shared_ptr<Client> client, std::string method, std::string_view url);
// A name that is not a header token, or a value with a control character, fails the request.
Request with_header(Request request, std::string_view name, std::string_view value);
// The value written compactly; Content-Type "application/json" unless the request has one.
Request with_json_body(Request request, const Json& value);
Request with_body(Request request, std::string bytes);
Request with_bearer(Request request, std::string_view access_token);
Request with_request_id(Request request);
// Accept-Language "es" or "en" when the language is known; nothing for Other.
Request with_accept_language(Request request, Lang lang);
Request with_timeout(Request request, std::chrono::milliseconds limit);
Request with_stall_timeout(Request request, std::chrono::milliseconds limit);
Request with_body_observer(Request request, BodyObserver observer);
Request with_body_limit(Request request, size_t bytes);

// The send failed: no connection, name resolution, TLS or certificate, a connection that broke
// before the status line, a time-out, too many redirects, or a request that carried a builder error.
struct NoAnswer {
  enum class Cause { InvalidRequest, Unreachable, Tls, TimedOut, TooManyRedirects, Broken, Cancelled };
  Cause cause = Cause::Unreachable;
  std::string detail;
};

// A status arrived, but the body cannot be read to its end or is not what the caller needs.
struct UnusableAnswer {
  std::string detail;
};

// What the backend answered: every status, 4xx and 5xx included. The body is taken with read_body.
class Answer {
 public:
  Answer() = default;
  Answer(int status, http::Headers headers, std::string body,
         std::optional<std::string> body_error = std::nullopt)
      : status(status),
        headers(std::move(headers)),
        m_body(std::move(body)),
        m_body_error(std::move(body_error)) {}
  // The body passed the request's limit and cannot be read: the backend answered, so it is not
  // away, but nothing of the answer is of use.
  static Answer too_large(int status, http::Headers headers, size_t limit);
  bool body_too_large() const { return m_too_large; }

  int status = 0;
  http::Headers headers;

 private:
  friend asio::awaitable<common::Result<std::string, UnusableAnswer>> read_body(Answer& answer);
  std::string m_body;
  std::optional<std::string> m_body_error;
  bool m_too_large = false;
  bool m_taken = false;
};

using Sent = common::Result<Answer, NoAnswer>;

asio::awaitable<Sent> send(Request request);
// The whole body; it can be taken once.
asio::awaitable<common::Result<std::string, UnusableAnswer>> read_body(Answer& answer);
// The whole body parsed as one JSON value of any kind.
asio::awaitable<common::Result<Json, UnusableAnswer>> read_json(Answer& answer);

// Integers of token answers and of the stored session: a number without sign, fraction or exponent
// that fits 64 bits; a negative integer is an invalid value, anything else an invalid type.
enum class IntError { InvalidType, InvalidValue };
common::Result<uint64_t, IntError> json_int_value(const Json& value);
// The same rule on the text of one JSON value, white space around it allowed.
common::Result<uint64_t, IntError> read_json_int(std::string_view text);

// The request of one synchronisation call: bearer, a fresh X-Request-ID, Content-Type
// "application/json" only with a body, Idempotency-Key only when given, and a 30 s bound.
Request outbox_call(const Server& server, std::string method, std::string_view url,
                    std::optional<std::string> body, std::optional<std::string> idempotency_key,
                    std::string_view access_token);
// Builds that request and sends it.
asio::awaitable<Sent> outbox_request(const Server& server, std::string method, std::string_view url,
                                     std::optional<std::string> body,
                                     std::optional<std::string> idempotency_key,
                                     std::string_view access_token);

// The outcomes of a token refresh.
struct SessionExpired {};      // the session is gone: refused by the backend, or signed out meanwhile
struct BackendUnreachable {};  // the refresh got no answer; nothing changed
using RefreshOutcome = std::variant<Tokens, SessionExpired, BackendUnreachable>;

// Single-flight: waits for server.refresh_lock (waiters in arrival order) and refreshes only when
// nobody else has since the caller read its tokens. `lang` Other sends no Accept-Language. No answer
// within `limit` is BackendUnreachable.
asio::awaitable<RefreshOutcome> refresh_tokens(Server& server, std::string refresh_token,
                                               Lang lang = Lang::Other,
                                               std::chrono::milliseconds limit = REFRESH_TIMEOUT);

}  // namespace server::upstream

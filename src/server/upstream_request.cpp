// Request builders, answer reading and the integer rule of the backend client.
#include <cstdlib>

#include <boost/url/parse.hpp>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "server/upstream.h"

namespace server::upstream {

namespace {

// Builds backend requests step by step and reads the answers back as text, JSON or unsigned
// integers. new_request checks the method and the URL; the with_ functions take the request by
// value and hand it back, so calls can be nested. Bad input is not thrown: failed stores a reason
// in the request, and later steps carry it along. On the way back, read_body gives the body out
// once, read_json parses it, and the integer readers tell a negative number from a value that is
// no integer.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  // The loop below would accept an empty text, so it is refused here.
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // A line break inside a value would start a new header line, so control characters other than
    // tab are refused. The loop variable is unsigned because a UTF-8 byte such as 0xC3 would be
    // negative as a signed char and fall below 32.
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

Request failed(Request request, std::string why) {
  // The first reason wins: a request with a bad URL still reports the URL after a bad header
  // follows.
  if (!request.error) request.error = std::move(why);
  return request;
}

std::optional<std::string> url_problem(std::string_view url) {
  // This grammar requires a scheme and has no fragment, so a bare path or a URL with a # part
  // stops here.
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return "the URL does not parse: " + parsed.error().message();
  std::string scheme = common::ascii_lowercase(parsed->scheme());
  if (scheme != "http" && scheme != "https") return "the URL is not http or https";
  // An authority can be present with an empty host, as when three slashes follow the scheme, so
  // both are checked.
  if (!parsed->has_authority() || parsed->host().empty()) return "the URL has no host";
  return std::nullopt;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string env_either(const char* lower, const char* upper) {
  std::string value = env(lower);
  // A variable set to nothing counts as unset, so the upper-case name is then tried.
  return value.empty() ? env(upper) : value;
}

}  // namespace

ProxySettings ProxySettings::from_environment() {
  return ProxySettings{env_either("http_proxy", "HTTP_PROXY"), env_either("https_proxy", "HTTPS_PROXY"),
                       env_either("all_proxy", "ALL_PROXY"), env_either("no_proxy", "NO_PROXY")};
}

const std::string& ProxySettings::for_url(std::string_view url) const {
  // Case is ignored because url_problem accepts a scheme in capitals too.
  bool secure = url.size() >= 8 && common::iequals_ascii(url.substr(0, 8), "https://");
  const std::string& own = secure ? https : http;
  // The fallback may be empty as well. The no_proxy list is not consulted here, and the returned
  // reference lives no longer than the settings object.
  return own.empty() ? all : own;
}

bool Request::is_sensitive(std::string_view name) const {
  for (const std::string& hidden : sensitive) {
    // Ignoring case lets the lower-case entry added by with_bearer hide the Authorization header
    // when the request is printed.
    if (common::iequals_ascii(hidden, name)) return true;
  }
  return false;
}

std::ostream& operator<<(std::ostream& os, const Request& request) {
  os << request.method << ' ' << request.url;
  for (const http::Header& header : request.headers) {
    os << "\n  " << header.name << ": " << (request.is_sensitive(header.name) ? "<sensitive>" : header.value);
  }
  if (request.error) os << "\n  (not sendable: " << *request.error << ')';
  return os;
}

Request new_request(std::shared_ptr<Client> client, std::string method, std::string url) {
  Request request;
  request.client = std::move(client);
  request.method = std::move(method);
  request.url = std::move(url);
  if (!is_token(request.method)) return failed(std::move(request), "the method is not a token");
  if (auto problem = url_problem(request.url)) return failed(std::move(request), std::move(*problem));
  return request;
}

Request request_for_url(std::shared_ptr<Client> client, std::string method, std::string_view url) {
  return new_request(std::move(client), std::move(method), std::string(url));
}

Request with_header(Request request, std::string_view name, std::string_view value) {
  if (!is_token(name)) return failed(std::move(request), "a header name is not a token");
  if (!is_header_value(value))
    return failed(std::move(request), "the value of " + std::string(name) + " holds a control character");
  request.headers.add(std::string(name), std::string(value));
  return request;
}

Request with_json_body(Request request, const Json& value) {
  try {
    // dump throws on invalid UTF-8 before the assignment happens, so an earlier body stays in
    // place beside the recorded error.
    request.body = value.dump();
  } catch (const Json::exception&) {
    return failed(std::move(request), "the JSON body holds text that is not UTF-8");
  }
  // A content type that is already in the headers is kept, so a caller who wants another one sets
  // it before this call.
  if (!request.headers.contains("content-type")) request.headers.add("Content-Type", "application/json");
  return request;
}

Request with_body(Request request, std::string bytes) {
  request.body = std::move(bytes);
  return request;
}

Request with_bearer(Request request, std::string_view access_token) {
  request = with_header(std::move(request), "Authorization", "Bearer " + std::string(access_token));
  // This runs even if with_header refused the token. The refusal names the header and not its
  // value, so the error text does not reveal the token.
  request.sensitive.emplace_back("authorization");
  return request;
}

Request with_request_id(Request request) {
  return with_header(std::move(request), "X-Request-ID", common::uuid_v4());
}

Request with_accept_language(Request request, Lang lang) {
  switch (lang) {
    case Lang::Es:
      return with_header(std::move(request), "Accept-Language", "es");
    case Lang::En:
      return with_header(std::move(request), "Accept-Language", "en");
    case Lang::Other:
      break;
  }
  return request;
}

Request with_timeout(Request request, std::chrono::milliseconds limit) {
  request.timeout = limit;
  return request;
}

Request with_stall_timeout(Request request, std::chrono::milliseconds limit) {
  request.stall_timeout = limit;
  return request;
}

Request with_body_observer(Request request, BodyObserver observer) {
  request.on_body = std::move(observer);
  return request;
}

Answer Answer::too_large(int status, http::Headers headers, size_t limit) {
  Answer answer(status, std::move(headers), std::string(),
                "the body is longer than " + std::to_string(limit) + " bytes");
  answer.m_too_large = true;
  return answer;
}

Request with_body_limit(Request request, size_t bytes) {
  request.body_limit = bytes;
  return request;
}

asio::awaitable<common::Result<std::string, UnusableAnswer>> read_body(Answer& answer) {
  if (answer.m_taken) co_return tl::unexpected(UnusableAnswer{"the body was read already"});
  // Set before the error check, so a second read reports "read already" even when the first one
  // returned a body error. The text is moved out below, which is why a second read has nothing to
  // give.
  answer.m_taken = true;
  if (answer.m_body_error) co_return tl::unexpected(UnusableAnswer{*answer.m_body_error});
  co_return std::move(answer.m_body);
}

asio::awaitable<common::Result<Json, UnusableAnswer>> read_json(Answer& answer) {
  VENTARO_CO_TRY_ASSIGN(const auto body, co_await read_body(answer));
  std::optional<Json> value = common::parse_json(body);
  if (!value) co_return tl::unexpected(UnusableAnswer{"the body is not JSON, or nests too deep"});
  co_return std::move(*value);
}

common::Result<uint64_t, IntError> json_int_value(const Json& value) {
  // The parser keeps non-negative integers unsigned, negative ones signed, and anything with a
  // fraction, an exponent or too many digits as a float.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return tl::unexpected(IntError::InvalidValue);
  return tl::unexpected(IntError::InvalidType);
}

common::Result<uint64_t, IntError> read_json_int(std::string_view text) {
  std::optional<Json> value = common::parse_json(text);
  if (!value) return tl::unexpected(IntError::InvalidType);
  return json_int_value(*value);
}

}  // namespace server::upstream

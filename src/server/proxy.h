#pragma once
// The road of the web client's backend calls: `/api/backend/` followed by a backend path is checked,
// re-encoded and forwarded with the signed-in user's bearer token; the answer comes back with
// headers that are safe for the webview, good reads are written through to the offline cache, and
// whenever the backend cannot be reached the offline store answers instead.
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/route_context.h"
#include "server/upstream.h"

namespace server::proxy {

// The backend areas the web client may reach: a path equal to one, or beginning with one and "/".
inline constexpr std::array<std::string_view, 8> API_ROOTS = {
    "companies", "me", "permissions", "locations", "dgii", "fiscal", "business-types", "maps"};

// Given to answers of active content (markup, scripts), which are also sent as attachments.
inline constexpr std::string_view SANDBOX_POLICY = "sandbox; default-src 'none'";

// Bodies up to this size are forwarded; exactly this size passes.
inline constexpr size_t MAX_BODY = 16 * 1024 * 1024;

// How long a forwarded call may go without a byte moving in either direction, connecting included,
// so that a slow upload or download that keeps moving completes; its expiry counts as no answer. A
// token refresh on the road (a small answer, awaited under the refresh lock) is bounded by it as a
// whole. The program uses this value; tests register a shorter one in the state registry.
struct Limits {
  std::chrono::milliseconds backend_stall{std::chrono::seconds(120)};
};

// Forwards a call of the web client to the backend; `rest` is the path after "/api/backend/".
boost::asio::awaitable<http::Answer> forward(const RouteContext& ctx, std::string_view rest);

// True when the (decoded) backend path lies in one of API_ROOTS.
bool is_allowed_root(std::string_view backend_path);

// "?" and the query exactly as received when the URI has a "?" (an empty query included), else "".
std::string query_suffix(std::optional<std::string_view> query);

// The decoded segments percent-encoded again (every byte but letters, digits and "-._~!'()*", as
// "%" and upper-case hex) and joined with "/".
std::string encode_path(std::span<const std::string> segments);

// The request's headers that the backend receives, in this order: Content-Type, Idempotency-Key
// (1 to 100 letters, digits or "-"), If-None-Match (a valid entity tag), Accept-Language ("es" or
// "en" by the request's language).
http::Headers forward_headers(const http::Request& request, Lang lang);

// The forwarded call: Authorization (bearer, sensitive), a fresh X-Request-ID, the copied headers,
// and the body except for GET and HEAD. The method goes by name, extension methods included.
upstream::Request backend_request(std::shared_ptr<upstream::Client> client, std::string method,
                                  std::string_view url, const http::Headers& copied, std::string_view body,
                                  std::string_view access_token);

// The answer for the web client from the backend's status, headers and body: Content-Type,
// Cache-Control ("no-store" unless kept by the rules), "nosniff", ETag, Content-Disposition,
// X-Print-Format and, for active content, the sandbox policy and "attachment". No other backend
// header passes. A status outside 100 to 999 becomes 502; 204, 205 and 304 carry no body.
http::Answer shape_response(int status, const http::Headers& headers, std::string body);

// Substring test.
bool contains(std::string_view needle, std::string_view haystack);

// An Idempotency-Key that a forwarded call carries: 1 to 100 ASCII letters, digits or "-".
bool is_forwarded_idempotency_key(std::string_view key);

// After an optional "W/": 3 to 130 bytes, quoted, and only letters, digits, ".", "_" and "-" inside.
bool is_valid_etag(std::string_view value);

}  // namespace server::proxy

#pragma once
// The sign-in and account routes under /api/auth/. They call the backend themselves and keep the
// tokens in the Session: no answer to the web client ever carries a token.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "server/route_context.h"

namespace server::auth {

// Bodies longer than this are refused before they are parsed.
inline constexpr size_t BODY_LIMIT = 65'536;

// The sign-in routes; `rest` is the path after "/api/auth/".
boost::asio::awaitable<http::Answer> handle(const RouteContext& ctx, std::string_view rest);

// A JSON object with nothing but white space around it; anything else is nothing.
std::optional<Json> read_json_body(std::string_view body);
// A member that is a non-empty string.
std::optional<std::string> str_field(const Json& object, std::string_view key);

// The backend's status (502 when outside 100 to 999) and its body as JSON (an empty object when
// the body cannot be read or is not JSON).
struct BackendAnswer {
  int status = 0;
  Json body;
};

// POSTs the JSON body to the backend path with Accept-Language when known; no bearer, no request
// identifier, and no time-out unless `limit` is given. No answer is the finished answer 503.
boost::asio::awaitable<common::Result<BackendAnswer, http::Answer>> forward_auth_request(
    const Server& server, std::string_view path, const Json& body, Lang lang,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// {"error": the backend's "error" text, else "Error del servidor." in the request's language}.
http::Answer auth_error_answer(int status, const BackendAnswer& answer, Lang lang);

// Keeps the backend's token pair in the session when it has a non-empty access token.
void store_tokens(Server& server, const BackendAnswer& answer, Persistence persistence);

}  // namespace server::auth

#include "server/auth.h"

#include <array>

#include "common/percent.h"
#include "offline/cache.h"
#include "server/upstream.h"

namespace server::auth {

namespace {

using asio::awaitable;
using Reply = awaitable<http::Answer>;

constexpr std::string_view UNREACHABLE_TEXT = "No se pudo conectar con el servidor.";

// 202 counts as success too, so register_answer has to test for it separately before it stores
// tokens.
bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// The member's string, the empty one included; otherwise the empty string.
std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The member's string; otherwise null.
Json text_or_null(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : Json(nullptr);
}

// A copy of the answer's member, or null when the answer is not an object or lacks it.
Json member_or_null(const Json& answer, const char* key) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(key);
  return it == answer.end() ? Json(nullptr) : *it;
}

// Strict on type: the string "true" and the number 1 both give false, and so does a missing
// member.
bool is_true(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Stored unless "remember" is the JSON value false.
Persistence remember_flag(const Json& body) {
  auto it = body.find("remember");
  const bool forget = it != body.end() && it->is_boolean() && !it->get<bool>();
  return forget ? Persistence::ThisRun : Persistence::Stored;
}

// The backend's text is used as it came, even when empty. A body that was not JSON arrives here as
// an empty object and so gets the general text.
std::string error_text(const BackendAnswer& answer, Lang lang) {
  if (answer.body.is_object()) {
    auto it = answer.body.find("error");
    if (it != answer.body.end() && it->is_string()) return it->get<std::string>();
  }
  return localize(lang, "Error del servidor.");
}

awaitable<BackendAnswer> backend_answer(upstream::Answer& answer) {
  int status = answer.status >= 100 && answer.status <= 999 ? answer.status : 502;
  auto body = co_await upstream::read_json(answer);
  // An unreadable body does not turn the answer into a failure. A 200 with broken JSON reaches
  // login_answer as status 200 with {}: no tokens are stored and "user" is null.
  co_return BackendAnswer{status, body ? std::move(*body) : Json::object()};
}

// What a sign-in route sends to the backend, or its refusal. The JSON is composed outside the
// coroutines (GCC 12 miscompiles braced string initialisers inside them).
struct Outgoing {
  // A view that is still read after the coroutine has started its call, so it must point at text
  // that outlives the request, such as the literals used below.
  std::string_view path;
  Json body;
};
using Prepared = common::Result<Outgoing, http::Answer>;
using Finish = http::Answer (*)(Server& server, const BackendAnswer& backend, const Json& body, Lang lang);

Prepared login_request(const Json& body, Lang lang) {
  auto email = str_field(body, "email");
  auto password = str_field(body, "password");
  if (!email || !password)
    return tl::unexpected(error_answer(400, lang, "Correo y contraseña son requeridos."));
  return Outgoing{"/auth/login", Json{{"email", *email}, {"password", *password}}};
}

// Failures are built here rather than by auth_error_answer because a login can also fail for an
// unverified address. A 403 with "verification_required" true keeps its 403 and its error text and
// gains that flag and the backend's "email", null when absent.
http::Answer login_answer(Server& server, const BackendAnswer& backend, const Json& body, Lang lang) {
  if (is_success(backend.status)) {
    store_tokens(server, backend, remember_flag(body));
    return json_response(200, Json{{"user", member_or_null(backend.body, "user")}});
  }
  Json answer{{"error", error_text(backend, lang)}};
  if (backend.body.is_object() && is_true(backend.body, "verification_required")) {
    answer["verification_required"] = true;
    answer["email"] = member_or_null(backend.body, "email");
  }
  return json_response(backend.status, answer);
}

Prepared verify_request(const Json& body, Lang lang) {
  std::optional<std::string> code;
  if (auto it = body.find("code"); it != body.end()) {
    // The code may come as a number or as text, and dump() writes the number's digits: 123456
    // becomes "123456". JSON numbers cannot start with a zero, so a code like 012345 has to be
    // sent as a string.
    if (it->is_number())
      code = it->dump();
    else if (it->is_string() && !it->get_ref<const std::string&>().empty())
      code = it->get<std::string>();
  }
  auto email = str_field(body, "email");
  auto password = str_field(body, "password");
  if (!email || !code || !password)
    return tl::unexpected(error_answer(400, lang, "Escribe el código que te enviamos."));
  // Missing names go out as null here, whereas register_request sends missing optional members as
  // empty strings.
  return Outgoing{"/auth/verify-email", Json{{"code", *code},
                                             {"email", *email},
                                             {"first_name", text_or_null(body, "first_name")},
                                             {"last_name", text_or_null(body, "last_name")},
                                             {"password", *password}}};
}

http::Answer verify_answer(Server& server, const BackendAnswer& backend, const Json& body, Lang lang) {
  if (!is_success(backend.status)) return auth_error_answer(backend.status, backend, lang);
  store_tokens(server, backend, remember_flag(body));
  return json_response(200, Json{{"user", member_or_null(backend.body, "user")}});
}

Prepared register_request(const Json& body, Lang lang) {
  // These four must be non-empty strings or the backend is never called. The other members are
  // optional and are filled in below.
  for (const char* key : {"email", "password", "first_name", "last_name"}) {
    if (!str_field(body, key)) return tl::unexpected(error_answer(400, lang, "Faltan datos requeridos."));
  }
  // Anything but the JSON value true is sent as false; the request is not refused here for it.
  Json request{{"accept_terms", is_true(body, "accept_terms")}};
  for (const char* key :
       {"email", "first_name", "invite_token", "last_name", "password", "phone", "terms_version"}) {
    request[key] = text_or_empty(body, key);
  }
  return Outgoing{"/auth/register", std::move(request)};
}

http::Answer register_answer(Server& server, const BackendAnswer& backend, const Json&, Lang lang) {
  if (!is_success(backend.status)) return auth_error_answer(backend.status, backend, lang);
  if (backend.status == 202) {
    // The address must be verified first: no tokens yet.
    return json_response(
        202, Json{{"email", member_or_null(backend.body, "email")}, {"verification_required", true}});
  }
  store_tokens(server, backend, Persistence::Stored);
  return json_response(201, Json{{"user", member_or_null(backend.body, "user")}});
}

Prepared provider_request(const Json& body, Lang lang) {
  auto provider = str_field(body, "provider");
  auto id_token = str_field(body, "id_token");
  // The null test comes first because the comparisons dereference the provider. They are exact, so
  // "Google" is refused.
  if (!provider || (*provider != "google" && *provider != "apple") || !id_token) {
    return tl::unexpected(error_answer(400, lang, "Solicitud rechazada."));
  }
  Json request{{"id_token", *id_token}, {"provider", *provider}};
  for (const char* key : {"first_name", "invite_token", "last_name"}) request[key] = text_or_empty(body, key);
  return Outgoing{"/auth/social", std::move(request)};
}

http::Answer provider_answer(Server& server, const BackendAnswer& backend, const Json&, Lang lang) {
  if (!is_success(backend.status)) return auth_error_answer(backend.status, backend, lang);
  store_tokens(server, backend, Persistence::Stored);
  Json created = member_or_null(backend.body, "created");
  return json_response(200, Json{{"created", created.is_boolean() && created.get<bool>()},
                                 {"user", member_or_null(backend.body, "user")}});
}

// The body is needed twice: prepare composes the call from it, and finish may read the remember
// flag from it after the wait. It is held by reference, so the caller must keep it alive until
// this coroutine ends, as handle does by awaiting it. finish runs for error statuses too.
Reply sign_in_route(const RouteContext& ctx, const Json& body, Prepared (*prepare)(const Json&, Lang),
                    Finish finish) {
  Prepared outgoing = prepare(body, ctx.lang);
  if (!outgoing) co_return std::move(outgoing.error());
  auto backend = co_await forward_auth_request(*ctx.server, outgoing->path, outgoing->body, ctx.lang);
  if (!backend) co_return std::move(backend.error());
  co_return finish(*ctx.server, *backend, body, ctx.lang);
}

// A plain function for the reason given at Outgoing: braced JSON must not be composed inside a
// coroutine.
Json logout_request(const Tokens& tokens) {
  return Json{{"refresh_token", tokens.refresh_token}};
}

http::Answer signed_out(Server& server) {
  server.session.clear();
  offline::reset_for_sign_out(server.offline);
  return json_response(200, Json{{"ok", true}});
}

Reply sign_out(const RouteContext& ctx) {
  // Without tokens there is nothing to revoke, so the backend is not called, but the local state
  // is still cleared and the answer is still 200.
  if (std::optional<Tokens> tokens = ctx.server->session.tokens()) {
    // The local sign-out happens whatever the backend says, or whether it answers at all.
    (void)co_await forward_auth_request(*ctx.server, "/auth/logout", logout_request(*tokens), ctx.lang);
  }
  co_return signed_out(*ctx.server);
}

struct PublicCall {
  std::string_view name;
  std::string_view method;
  std::string_view path;
};
// Name and method must both match, so a GET of "forgot" finds nothing and gets 404. The backend
// path comes from this table and not from the client.
constexpr std::array<PublicCall, 5> PUBLIC_CALLS{{
    {"forgot", "POST", "/auth/forgot-password"},
    {"reset", "POST", "/auth/reset-password"},
    {"resend", "POST", "/auth/resend-code"},
    {"invitation", "GET", "/auth/invitation"},
    {"registration", "GET", "/auth/registration"},
}};

// The backend's status and JSON body pass through unchanged; the web client's body is sent as it came.
Reply public_call(const RouteContext& ctx, std::string_view name) {
  const http::Request& request = ctx.request;
  const PublicCall* call = nullptr;
  for (const PublicCall& candidate : PUBLIC_CALLS) {
    if (candidate.name == name && candidate.method == request.method) call = &candidate;
  }
  if (call == nullptr) co_return error_answer(404, ctx.lang, "No encontrado.");

  std::string url = ctx.server->upstream.base + std::string(call->path);
  // Only what a URL cannot carry is escaped: the client refuses such a URL unsent, which would read
  // as an unreachable backend.
  if (auto query = request.query()) url += "?" + common::escape_query_for_url(*query);
  upstream::Request outgoing =
      upstream::new_request(ctx.server->upstream.client, std::string(call->method), url);
  if (call->method == "POST") {
    outgoing = upstream::with_header(std::move(outgoing), "Content-Type", "application/json");
    outgoing = upstream::with_body(std::move(outgoing), request.body);
  }
  outgoing = upstream::with_accept_language(std::move(outgoing), ctx.lang);
  upstream::Sent sent = co_await upstream::send(std::move(outgoing));
  if (!sent) co_return error_answer(503, ctx.lang, UNREACHABLE_TEXT);
  BackendAnswer backend = co_await backend_answer(*sent);
  co_return json_response(backend.status, backend.body);
}

}  // namespace

std::optional<Json> read_json_body(std::string_view body) {
  // With exceptions off, a failed parse gives a discarded value, which is not an object. The one
  // test below thus covers malformed text, an empty body and values such as [1].
  Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> str_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  // The order matters: get_ref throws on a value that is not a string. White space is not trimmed,
  // so " " counts as non-empty.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

awaitable<common::Result<BackendAnswer, http::Answer>> forward_auth_request(
    const Server& server, std::string_view path, const Json& body, Lang lang,
    std::optional<std::chrono::milliseconds> limit) {
  upstream::Request request =
      upstream::new_request(server.upstream.client, "POST", server.upstream.base + std::string(path));
  request = upstream::with_json_body(upstream::with_accept_language(std::move(request), lang), body);
  if (limit) request = upstream::with_timeout(std::move(request), *limit);
  upstream::Sent sent = co_await upstream::send(std::move(request));
  if (!sent) co_return tl::unexpected(error_answer(503, lang, UNREACHABLE_TEXT));
  co_return co_await backend_answer(*sent);
}

http::Answer auth_error_answer(int status, const BackendAnswer& answer, Lang lang) {
  return error_json(status, error_text(answer, lang));
}

void store_tokens(Server& server, const BackendAnswer& answer, Persistence persistence) {
  std::optional<TokenPair> pair = TokenPair::from_value(answer.body);
  if (!pair || pair->access_token.empty()) return;
  server.session.set(Tokens::from_pair(*pair, persistence));
}

awaitable<http::Answer> handle(const RouteContext& ctx, std::string_view rest) {
  // The limit itself is allowed: 65,536 bytes pass and 65,537 get 413.
  if (ctx.request.body.size() > BODY_LIMIT)
    co_return error_answer(413, ctx.lang, "La solicitud es demasiado grande.");
  // A missing or malformed body becomes {}, so logout works without one while the sign-in routes
  // refuse it for its missing fields.
  const Json body = read_json_body(ctx.request.body).value_or(Json::object());
  const bool post = ctx.request.method == "POST";

  if (post && rest == "login") co_return co_await sign_in_route(ctx, body, login_request, login_answer);
  if (post && rest == "verify") co_return co_await sign_in_route(ctx, body, verify_request, verify_answer);
  if (post && rest == "register")
    co_return co_await sign_in_route(ctx, body, register_request, register_answer);
  if (post && rest == "social")
    co_return co_await sign_in_route(ctx, body, provider_request, provider_answer);
  if (post && rest == "logout") co_return co_await sign_out(ctx);
  // The method is not tested here because the table holds both GET and POST calls. 7 is the length
  // of "public/", so "public/reset" passes on "reset".
  if (rest.starts_with("public/")) co_return co_await public_call(ctx, rest.substr(7));
  co_return error_answer(404, ctx.lang, "No encontrado.");
}

}  // namespace server::auth

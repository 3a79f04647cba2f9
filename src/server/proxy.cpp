#include "server/proxy.h"

#include <variant>
#include <vector>

#include "common/percent.h"
#include "common/text.h"
#include "offline/cache.h"
#include "offline/clock.h"
#include "offline/reads.h"
#include "offline/status.h"
#include "offline/sync.h"

namespace server::proxy {

namespace {

using asio::awaitable;

// A segment and the forms that up to this many further percent-decodings give must all be plain.
constexpr int FURTHER_DECODINGS = 3;
// The access token is renewed first when it expires within this many seconds.
constexpr uint64_t EXPIRY_MARGIN = 5;
constexpr size_t MAX_IDEMPOTENCY_KEY = 100;
constexpr size_t MAX_PRINT_FORMAT = 12;

constexpr std::string_view INVALID_TEXT = "Solicitud inválida.";
constexpr std::string_view CLOSE_REFUSED_TEXT =
    "Esta caja tiene ventas sin enviar. Espera a que se sincronicen para cerrarla.";

bool is_plain(std::string_view form) {
  return !form.empty() && form != "." && form != ".." && form.find('/') == std::string_view::npos &&
         form.find('\\') == std::string_view::npos;
}

// The decoded segment, and every form that up to three further decodings give, is plain. A further
// decoding that is not UTF-8 or changes nothing ends the checking.
bool segment_passes(std::string form) {
  for (int decodings = 0;; ++decodings) {
    if (!is_plain(form)) return false;
    if (decodings == FURTHER_DECODINGS) return true;
    std::string next = common::percent_decode(form);
    if (next == form || !common::is_valid_utf8(next)) return true;
    form = std::move(next);
  }
}

// The path after "/api/backend/" split at every "/", each segment decoded once; none when a segment
// is not UTF-8 or fails the check.
std::optional<std::vector<std::string>> checked_segments(std::string_view rest) {
  std::vector<std::string> segments;
  // Bounded by the path: every turn takes one segment.
  while (true) {
    size_t slash = rest.find('/');
    std::string decoded = common::percent_decode(rest.substr(0, slash));
    if (!common::is_valid_utf8(decoded) || !segment_passes(decoded)) return std::nullopt;
    segments.push_back(std::move(decoded));
    if (slash == std::string_view::npos) return segments;
    rest.remove_prefix(slash + 1);
  }
}

std::string join(std::span<const std::string> segments) {
  std::string joined;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined.append(segments[i]);
  }
  return joined;
}

bool is_print_format(std::string_view format) {
  if (format.empty() || format.size() > MAX_PRINT_FORMAT) return false;
  for (unsigned char c : format) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

int answer_status(int status) {
  return status >= 100 && status <= 999 ? status : 502;
}

std::string cache_control(int status, std::optional<std::string_view> type,
                          std::optional<std::string_view> backend) {
  if (!backend) return "no-store";
  const std::string lower = common::ascii_lowercase(*backend);
  if (status == 304 && lower.starts_with("private")) return std::string(*backend);
  // Documents and images may be kept by the webview as the backend allows, never against no-store.
  if (type && (type->starts_with("image/") || *type == "application/pdf" || type->starts_with("text/csv"))) {
    return contains("no-store", lower) ? "no-store" : std::string(*backend);
  }
  return "no-store";
}

bool is_active_content(std::string_view type) {
  const std::string lower = common::ascii_lowercase(type);
  for (std::string_view kind : {"xml", "html", "svg", "javascript"}) {
    if (contains(kind, lower)) return true;
  }
  return false;
}

// What the road keeps of one forwarded request from its checks to its answer.
struct Forwarded {
  std::vector<std::string> segments;
  std::string path;   // the decoded segments joined with "/"
  std::string query;  // the query suffix as received
  std::string url;
  http::Headers copied;
  std::string idempotency_key;  // the request's, when text; handed to the offline store
  std::string company;
  std::string user;
  Tokens tokens;
  std::chrono::milliseconds limit;
};

using Checked = common::Result<Forwarded, http::Answer>;

// The checks and pieces before anything is recorded or sent.
Checked check(const RouteContext& ctx, std::string_view rest) {
  std::optional<std::vector<std::string>> segments = checked_segments(rest);
  if (!segments) return tl::unexpected(error_answer(400, ctx.lang, INVALID_TEXT));
  std::string path = join(*segments);
  if (!is_allowed_root(path)) return tl::unexpected(error_answer(404, ctx.lang, "No encontrado."));
  // Signed in is checked first, so a signed-out user learns that before the size.
  std::optional<Tokens> tokens = ctx.server->session.tokens();
  if (!tokens) return tl::unexpected(error_answer(401, ctx.lang, "No autenticado."));
  if (ctx.request.body.size() > MAX_BODY) {
    return tl::unexpected(error_answer(413, ctx.lang, "El archivo o la solicitud es demasiado grande."));
  }

  Forwarded f;
  f.query = query_suffix(ctx.request.query());
  // On the wire, only what a URL cannot carry is escaped, so that a reachable backend is never taken
  // for an unreachable one over an unusual query; the cache key keeps the text as received.
  f.url = ctx.server->upstream.base + "/" + encode_path(*segments) + common::escape_query_for_url(f.query);
  f.copied = forward_headers(ctx.request, ctx.lang);
  f.idempotency_key = std::string(ctx.request.headers.text("idempotency-key").value_or(""));
  if (segments->size() >= 2 && (*segments)[0] == "companies") f.company = (*segments)[1];
  f.user = user_id_from_token(tokens->access_token).value_or("");
  f.tokens = std::move(*tokens);
  f.segments = std::move(*segments);
  f.path = std::move(path);
  const auto limits = ctx.app->states().try_get<Limits>();
  f.limit = limits ? limits->backend_stall : Limits{}.backend_stall;
  return f;
}

bool is_cash_shift_close(const std::string& method, std::span<const std::string> segments) {
  return method == "POST" && segments.size() == 5 && segments[0] == "companies" &&
         segments[2] == "cash-shifts" && segments[4] == "close";
}

// Closing a cash shift sends the outbox first, inside the request's task, so that the close is
// only refused for rows the backend did not take.
awaitable<void> flush_before_close(Server& server) {
  co_await offline::sync::flush_outbox(server);
}

// True when the company still has unsent rows after the outbox was sent (online) or at once
// (offline, where nothing can be sent).
awaitable<bool> close_must_wait(Server& server, std::string_view company) {
  std::optional<int64_t> pending = offline::pending_count_for_company(server.offline, company);
  if (!pending || *pending == 0) co_return false;
  if (!server.offline.online.load()) co_return true;
  co_await flush_before_close(server);
  pending = offline::pending_count_for_company(server.offline, company);
  co_return pending&&* pending > 0;
}

http::Answer offline_answer(const RouteContext& ctx, const Forwarded& f) {
  offline::OfflineRequest request{ctx.request.method, f.segments,        f.query, f.company, f.user,
                                  ctx.request.body,   f.idempotency_key, ctx.lang};
  return offline::offline_answer(ctx.server->offline, request);
}

// The backend gave no answer: the program is offline from now until a probe says otherwise.
http::Answer lost_backend(const RouteContext& ctx, const Forwarded& f) {
  ctx.server->offline.online.exchange(false);
  return offline_answer(ctx, f);
}

awaitable<upstream::Sent> send_with(const RouteContext& ctx, const Forwarded& f) {
  upstream::Request request = backend_request(ctx.server->upstream.client, ctx.request.method, f.url,
                                              f.copied, ctx.request.body, f.tokens.access_token);
  co_return co_await upstream::send(upstream::with_stall_timeout(std::move(request), f.limit));
}

// The tokens to go on with after a refresh, or the answer that ends the road: the session is gone,
// or the refresh got no answer.
awaitable<common::Result<Tokens, http::Answer>> renewed_tokens(const RouteContext& ctx, const Forwarded& f) {
  upstream::RefreshOutcome renewed =
      co_await upstream::refresh_tokens(*ctx.server, f.tokens.refresh_token, ctx.lang, f.limit);
  if (std::holds_alternative<upstream::SessionExpired>(renewed)) {
    co_return tl::unexpected(error_answer(401, ctx.lang, "Sesión expirada."));
  }
  if (std::holds_alternative<upstream::BackendUnreachable>(renewed))
    co_return tl::unexpected(lost_backend(ctx, f));
  co_return std::get<Tokens>(std::move(renewed));
}

void write_through(offline::Store& store, const Forwarded& f, int status, const http::Headers& headers,
                   std::string_view body) {
  bool qualifies =
      !f.company.empty() || f.path == "companies" || f.path == "me" || f.path == "business-types";
  if (!qualifies) return;
  const std::string key = f.path + f.query;
  std::optional<std::string_view> type = headers.text("content-type");
  if (status == 200 && type && contains("json", *type)) {
    offline::remember_answer(store, f.company, f.segments, key, body);
  } else if (status == 204 && f.path.ends_with("cash-shifts/current")) {
    offline::remember_no_content(store, key, f.company);
  }
}

}  // namespace

bool is_allowed_root(std::string_view backend_path) {
  for (std::string_view root : API_ROOTS) {
    if (backend_path == root) return true;
    if (backend_path.size() > root.size() && backend_path.starts_with(root) &&
        backend_path[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::string query_suffix(std::optional<std::string_view> query) {
  return query ? "?" + std::string(*query) : std::string();
}

std::string encode_path(std::span<const std::string> segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += common::percent_encode_segment(segments[i]);
  }
  return out;
}

http::Headers forward_headers(const http::Request& request, Lang lang) {
  http::Headers copied;
  if (auto type = request.headers.text("content-type")) copied.add("Content-Type", std::string(*type));
  if (auto key = request.headers.text("idempotency-key"); key && is_forwarded_idempotency_key(*key)) {
    copied.add("Idempotency-Key", std::string(*key));
  }
  if (auto tag = request.headers.text("if-none-match"); tag && is_valid_etag(*tag)) {
    copied.add("If-None-Match", std::string(*tag));
  }
  if (lang == Lang::Es) copied.add("Accept-Language", "es");
  if (lang == Lang::En) copied.add("Accept-Language", "en");
  return copied;
}

upstream::Request backend_request(std::shared_ptr<upstream::Client> client, std::string method,
                                  std::string_view url, const http::Headers& copied, std::string_view body,
                                  std::string_view access_token) {
  const bool sends_body = method != "GET" && method != "HEAD";
  upstream::Request request = upstream::request_for_url(std::move(client), std::move(method), url);
  request = upstream::with_body_limit(std::move(request), upstream::FORWARDED_ANSWER_LIMIT);
  request = upstream::with_bearer(std::move(request), access_token);
  request = upstream::with_request_id(std::move(request));
  for (const http::Header& header : copied)
    request = upstream::with_header(std::move(request), header.name, header.value);
  if (sends_body) request = upstream::with_body(std::move(request), std::string(body));
  return request;
}

http::Answer shape_response(int status, const http::Headers& headers, std::string body) {
  http::Answer answer;
  answer.status = answer_status(status);
  const std::optional<std::string_view> type = headers.text("content-type");
  if (type) answer.headers.add("Content-Type", std::string(*type));
  answer.headers.add("Cache-Control", cache_control(answer.status, type, headers.text("cache-control")));
  answer.headers.add("X-Content-Type-Options", "nosniff");
  if (auto tag = headers.text("etag"); tag && is_valid_etag(*tag))
    answer.headers.add("ETag", std::string(*tag));
  const std::optional<std::string_view> disposition = headers.text("content-disposition");
  if (disposition) answer.headers.add("Content-Disposition", std::string(*disposition));
  if (auto format = headers.text("x-print-format"); format && is_print_format(*format)) {
    answer.headers.add("X-Print-Format", std::string(*format));
  }
  // Markup and scripts of the backend never run in the program's origin.
  if (type && is_active_content(*type)) {
    answer.headers.add("Content-Security-Policy", std::string(SANDBOX_POLICY));
    if (!disposition || !common::ascii_lowercase(*disposition).starts_with("attachment")) {
      answer.headers.set("Content-Disposition", "attachment");
    }
  }
  if (answer.status != 204 && answer.status != 205 && answer.status != 304) answer.body = std::move(body);
  return answer;
}

bool contains(std::string_view needle, std::string_view haystack) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_forwarded_idempotency_key(std::string_view key) {
  if (key.empty() || key.size() > MAX_IDEMPOTENCY_KEY) return false;
  for (char c : key) {
    if (!common::is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_valid_etag(std::string_view value) {
  if (value.starts_with("W/")) value.remove_prefix(2);
  if (value.size() < 3 || value.size() > 130 || value.front() != '"' || value.back() != '"') return false;
  for (char c : value.substr(1, value.size() - 2)) {
    if (!common::is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

namespace {

// The backend's answer to the forwarded call, with the refresh before an expiring access token and
// the one resend after a 401; or the answer that ends the road (session gone, or offline).
awaitable<common::Result<upstream::Answer, http::Answer>> exchange(const RouteContext& ctx, Forwarded& f) {
  if (static_cast<uint64_t>(offline::unix_now()) + EXPIRY_MARGIN >= f.tokens.access_expires_at) {
    VENTARO_CO_TRY_ASSIGN(f.tokens, co_await renewed_tokens(ctx, f));
  }
  upstream::Sent sent = co_await send_with(ctx, f);
  if (!sent) co_return tl::unexpected(lost_backend(ctx, f));
  if (sent->status != 401) co_return std::move(*sent);

  VENTARO_CO_TRY_ASSIGN(auto renewed, co_await renewed_tokens(ctx, f));
  // The same access token back means nobody could renew it: the backend's 401 stands. There is no
  // third attempt, whatever the second answer is.
  if (renewed.access_token == f.tokens.access_token) co_return std::move(*sent);
  f.tokens = std::move(renewed);
  upstream::Sent again = co_await send_with(ctx, f);
  if (!again) co_return tl::unexpected(lost_backend(ctx, f));
  co_return std::move(*again);
}

// The road after the checks: the company's use, the close guard, the online flag, the call, the
// write-through and the shaping.
awaitable<http::Answer> forward_checked(const RouteContext& ctx, Forwarded f) {
  Server& server = *ctx.server;
  if (!f.company.empty()) offline::touch_company(server.offline, f.company);
  if (is_cash_shift_close(ctx.request.method, f.segments) && co_await close_must_wait(server, f.company)) {
    co_return error_answer(409, ctx.lang, CLOSE_REFUSED_TEXT);
  }
  if (!server.offline.online.load()) co_return offline_answer(ctx, f);

  auto answered = co_await exchange(ctx, f);
  if (!answered) co_return std::move(answered.error());
  const int status = answer_status(answered->status);
  auto read = co_await upstream::read_body(*answered);
  // An answer did arrive, so the backend is not away; but none of it goes on or into the cache.
  if (answered->body_too_large()) {
    co_return error_answer(502, ctx.lang, "Error del servidor.");
  }
  std::string body = read ? std::move(*read) : std::string();
  if (ctx.request.method == "GET") write_through(server.offline, f, status, answered->headers, body);
  co_return shape_response(status, answered->headers, std::move(body));
}

}  // namespace

awaitable<http::Answer> forward(const RouteContext& ctx, std::string_view rest) {
  Checked checked = check(ctx, rest);
  if (!checked) co_return std::move(checked.error());
  co_return co_await forward_checked(ctx, std::move(*checked));
}

}  // namespace server::proxy

// The synchronisation's calls to the backend: the authenticated request and the health probe.
#include <variant>

#include "offline/sync.h"
#include "server/server.h"
#include "server/upstream.h"

namespace offline::sync {

namespace {

using asio::awaitable;
namespace upstream = server::upstream;

tl::unexpected<SyncFailure> no_answer() {
  return tl::unexpected(SyncFailure{false});
}
tl::unexpected<SyncFailure> sign_in_problem() {
  return tl::unexpected(SyncFailure{true});
}

// Whether the tokens are the user's, when the call is bound to one.
bool belongs_to(const server::Tokens& tokens, const std::optional<std::string>& user) {
  return !user || server::user_id_from_token(tokens.access_token) == *user;
}

// The refresh of a synchronisation call carries no request language.
awaitable<common::Result<server::Tokens, SyncFailure>> refresh(server::Server& server,
                                                               const std::string& refresh_token) {
  upstream::RefreshOutcome outcome = co_await upstream::refresh_tokens(server, refresh_token);
  // std::get throws when the variant holds another alternative, so both failures are ruled out
  // before the tokens are taken.
  if (std::holds_alternative<upstream::SessionExpired>(outcome)) co_return sign_in_problem();
  if (std::holds_alternative<upstream::BackendUnreachable>(outcome)) co_return no_answer();
  co_return std::get<server::Tokens>(std::move(outcome));
}

awaitable<upstream::Sent> send(server::Server& server, const SyncRequest& request, const std::string& url,
                               const std::string& access_token) {
  co_return co_await upstream::outbox_request(server, request.method, url, request.body,
                                              request.idempotency_key, access_token);
}

}  // namespace

awaitable<SyncResult> backend_request(server::Server& server, SyncRequest request) {
  std::optional<server::Tokens> tokens = server.session.tokens();
  if (!tokens || !belongs_to(*tokens, request.user)) co_return sign_in_problem();
  if (tokens->access_expires_at <= static_cast<uint64_t>(unix_now()) + 5) {
    VENTARO_CO_TRY_ASSIGN(tokens, co_await refresh(server, tokens->refresh_token));
    if (!belongs_to(*tokens, request.user)) co_return sign_in_problem();
  }

  const std::string url = server.upstream.base + request.path;
  upstream::Sent sent = co_await send(server, request, url, tokens->access_token);
  if (!sent) co_return no_answer();
  if (sent->status == 401) {
    VENTARO_CO_TRY_ASSIGN(const auto refreshed, co_await refresh(server, tokens->refresh_token));
    if (!belongs_to(refreshed, request.user)) co_return sign_in_problem();
    // The same token again means the refresh changed nothing: the 401 stands. No third attempt.
    if (refreshed.access_token != tokens->access_token) {
      sent = co_await send(server, request, url, refreshed.access_token);
      if (!sent) co_return no_answer();
    }
  }
  auto body = co_await upstream::read_body(*sent);
  // An answer too long to read did arrive: the backend is there, but the answer is of no use, as a
  // server error's is.
  if (!body && sent->body_too_large()) co_return SyncAnswer{502, std::string()};
  if (!body) co_return no_answer();
  co_return SyncAnswer{sent->status, std::move(*body)};
}

awaitable<bool> probe_health(server::Server& server, std::chrono::milliseconds timeout) {
  upstream::Request probe = upstream::with_timeout(
      upstream::new_request(server.upstream.client, "GET", server.upstream.base + "/health"), timeout);
  upstream::Sent sent = co_await upstream::send(std::move(probe));
  // The probe is built without an access token and neither reads nor refreshes the session; a
  // redirect or an error status gives false, just as no answer does.
  co_return sent && sent->status >= 200 && sent->status <= 299;
}

}  // namespace offline::sync

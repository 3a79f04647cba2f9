// The backend calls that need the shared server state: synchronisation calls and the token refresh.
#include "offline/clock.h"
#include "server/server.h"
#include "server/upstream.h"

namespace server::upstream {

Request outbox_call(const Server& server, std::string method, std::string_view url,
                    std::optional<std::string> body, std::optional<std::string> idempotency_key,
                    std::string_view access_token) {
  Request request = request_for_url(server.upstream.client, std::move(method), url);
  request = with_timeout(std::move(request), SYNC_CALL_TIMEOUT);
  request = with_bearer(std::move(request), access_token);
  request = with_request_id(std::move(request));
  if (body) {
    request = with_header(std::move(request), "Content-Type", "application/json");
    // The body arrives already serialised, so its bytes go out as they are instead of through
    // with_json_body.
    request = with_body(std::move(request), std::move(*body));
  }
  // Unlike the request ID, which is new in each call, this key comes from the caller, who can
  // repeat it on a retry.
  if (idempotency_key) request = with_header(std::move(request), "Idempotency-Key", *idempotency_key);
  return request;
}

asio::awaitable<Sent> outbox_request(const Server& server, std::string method, std::string_view url,
                                     std::optional<std::string> body,
                                     std::optional<std::string> idempotency_key,
                                     std::string_view access_token) {
  co_return co_await send(
      outbox_call(server, std::move(method), url, std::move(body), std::move(idempotency_key), access_token));
}

namespace {

// What the caller goes on with: the session's tokens as they are now, or none when it is gone.
RefreshOutcome outcome_of(std::optional<Tokens> current) {
  if (!current) return SessionExpired{};
  return std::move(*current);
}

// The tokens that a 2xx answer's body sets; none (a sign-out) when it holds no usable token pair.
std::optional<Tokens> renewed_tokens(const common::Result<std::string, UnusableAnswer>& body,
                                     Persistence persistence) {
  std::optional<TokenPair> pair = body ? TokenPair::from_text(*body) : std::nullopt;
  if (!pair || pair->access_token.empty()) return std::nullopt;
  return Tokens::from_pair(*pair, persistence);
}

}  // namespace

asio::awaitable<RefreshOutcome> refresh_tokens(Server& server, std::string refresh_token, Lang lang,
                                               std::chrono::milliseconds limit) {
  // Held across the backend call, so that concurrent callers refresh once.
  common::AsyncMutex::Guard guard = co_await server.refresh_lock.lock();

  std::optional<Tokens> current = server.session.tokens();
  if (!current) co_return SessionExpired{};
  // Someone else refreshed since the caller read its tokens, and the result is still fresh.
  bool stale = current->refresh_token == refresh_token ||
               current->access_expires_at <= static_cast<uint64_t>(offline::unix_now()) + 5;
  if (!stale) co_return *current;

  Request request = new_request(server.upstream.client, "POST", server.upstream.base + "/auth/refresh");
  request = with_json_body(with_accept_language(std::move(request), lang),
                           Json{{"refresh_token", current->refresh_token}});
  request = with_timeout(std::move(request), limit);
  Sent sent = co_await send(std::move(request));
  if (!sent) co_return BackendUnreachable{};

  std::optional<Tokens> renewed;  // none: the backend refused, which signs the user out
  if (sent->status >= 200 && sent->status <= 299) {
    renewed = renewed_tokens(co_await read_body(*sent),
                             current->persistent ? Persistence::Stored : Persistence::ThisRun);
  } else if (sent->status < 400 || sent->status > 499) {
    co_return outcome_of(server.session.tokens());  // 1xx, 3xx, 5xx: nothing changes
  }
  // The answer is about the session that sent this refresh token: a sign-out or another user's
  // sign-in during the call stays as it is.
  co_return outcome_of(server.session.replace_if_current(current->refresh_token, std::move(renewed)));
}

}  // namespace server::upstream

/*
 * Builds the shared state from what the setup step passes in, and finds the signed-in user by
 * decoding the current access token on each call.
 */
#include "server/server.h"

namespace server {

Server::Server(asio::any_io_executor executor, Upstream upstream_, std::optional<SessionStore> session_store,
               std::optional<Tokens> tokens, std::string web_origin_,
               std::function<bool(const std::string&)> open_browser_)
    : upstream(std::move(upstream_)),
      session(std::move(session_store), std::move(tokens)),
      refresh_lock(executor),
      web_origin(std::move(web_origin_)),
      open_browser(std::move(open_browser_)),
      offline(executor) {}

std::optional<std::string> session_user_id(const Server& server) {
  std::optional<Tokens> tokens = server.session.tokens();
  // The expiry is not looked at, so an access token that has run out still names its user.
  if (!tokens) return std::nullopt;
  return user_id_from_token(tokens->access_token);
}

}  // namespace server

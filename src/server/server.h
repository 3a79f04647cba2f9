#pragma once
// The shared state of the router and the background tasks, built once by the setup step.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/async.h"
#include "common/locked.h"
#include "offline/store.h"
#include "server/session.h"
#include "server/upstream.h"

namespace server {

// The cancel signal of the social sign-in that waits, if any.
using SocialCancel = common::Oneshot<std::monostate>;

struct Upstream {
  std::string base;  // absolute, https, no trailing "/"
  std::shared_ptr<upstream::Client> client;
};

struct Server {
  // The session starts with the tokens that the setup step loaded from the store (none: signed out).
  Server(asio::any_io_executor executor, Upstream upstream, std::optional<SessionStore> session_store,
         std::optional<Tokens> tokens, std::string web_origin,
         std::function<bool(const std::string&)> open_browser);

  Upstream upstream;
  Session session;
  common::AsyncMutex refresh_lock;
  std::string web_origin;  // no trailing "/"
  common::Locked<std::optional<SocialCancel::Sender>> social_pending;
  std::function<bool(const std::string&)> open_browser;
  offline::Store offline;
};

// The signed-in user's identifier, read from the current access token.
std::optional<std::string> session_user_id(const Server& server);

}  // namespace server

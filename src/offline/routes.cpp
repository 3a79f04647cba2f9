#include "offline/routes.h"

#include "offline/sync.h"
#include "server/server.h"

namespace offline {

namespace {

// The health probe and, when the backend answers, the online flag set and a pass, waited for. A
// failed probe leaves the flag as it is.
boost::asio::awaitable<void> probe_and_synchronise(server::Server& server) {
  const bool healthy = co_await sync::probe_health(server);
  if (!healthy) co_return;
  server.offline.online.exchange(true);
  co_await sync::run_sync_pass(server);
}

http::Answer status_answer(const RouteContext& ctx, const UserId& user) {
  return server::json_response(200, status(ctx.server->offline, user));
}

}  // namespace

boost::asio::awaitable<http::Answer> status_route(const RouteContext& ctx, const UserId& user) {
  co_return status_answer(ctx, user);
}

boost::asio::awaitable<http::Answer> outbox_route(const RouteContext& ctx, const UserId& user) {
  co_return server::json_response(200, outbox_list(ctx.server->offline, user));
}

boost::asio::awaitable<http::Answer> set_aside_seen_route(const RouteContext& ctx, const UserId& user) {
  clear_set_aside(ctx.server->offline);
  co_return status_answer(ctx, user);
}

boost::asio::awaitable<http::Answer> sync_now_route(const RouteContext& ctx, const UserId& user) {
  requeue_failed(ctx.server->offline);
  co_await probe_and_synchronise(*ctx.server);
  co_return status_answer(ctx, user);
}

}  // namespace offline

#include "offline/routes.h"

namespace offline {

namespace {
http::Answer not_yet(const RouteContext& ctx) { return server::error_answer(404, ctx.lang, "No encontrado."); }
}  // namespace

boost::asio::awaitable<http::Answer> status_route(const RouteContext& ctx, const UserId&) { co_return not_yet(ctx); }
boost::asio::awaitable<http::Answer> outbox_route(const RouteContext& ctx, const UserId&) { co_return not_yet(ctx); }
boost::asio::awaitable<http::Answer> set_aside_seen_route(const RouteContext& ctx, const UserId&) {
  co_return not_yet(ctx);
}
boost::asio::awaitable<http::Answer> sync_now_route(const RouteContext& ctx, const UserId&) { co_return not_yet(ctx); }

}  // namespace offline

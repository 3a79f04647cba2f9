#include "printing/routes.h"

namespace printing {

namespace {
http::Answer not_yet(const RouteContext& ctx) { return server::error_answer(404, ctx.lang, "No encontrado."); }
}  // namespace

boost::asio::awaitable<http::Answer> print_html_route(const RouteContext& ctx) { co_return not_yet(ctx); }
boost::asio::awaitable<http::Answer> list_route(const RouteContext& ctx, State&) { co_return not_yet(ctx); }
boost::asio::awaitable<http::Answer> save_route(const RouteContext& ctx, State&) { co_return not_yet(ctx); }
boost::asio::awaitable<http::Answer> status_route(const RouteContext& ctx, State&) { co_return not_yet(ctx); }
boost::asio::awaitable<http::Answer> raster_route(const RouteContext& ctx, State&) { co_return not_yet(ctx); }
boost::asio::awaitable<http::Answer> page_route(const RouteContext& ctx, State&) { co_return not_yet(ctx); }

}  // namespace printing

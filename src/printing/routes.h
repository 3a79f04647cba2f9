/*
 * Declares the coroutines that answer printing requests; they hold the context, and the state
 * where they take one, by reference, so both must outlive the awaited call, and a refused request
 * comes back as an ordinary answer.
 */
#pragma once
// The printing routes of the desktop.
#include <boost/asio/awaitable.hpp>

#include "printing/state.h"
#include "server/route_context.h"

namespace printing {

using server::RouteContext;

boost::asio::awaitable<http::Answer> print_html_route(const RouteContext& ctx);
boost::asio::awaitable<http::Answer> list_route(const RouteContext& ctx, State& state);
boost::asio::awaitable<http::Answer> save_route(const RouteContext& ctx, State& state);
boost::asio::awaitable<http::Answer> status_route(const RouteContext& ctx, State& state);
boost::asio::awaitable<http::Answer> raster_route(const RouteContext& ctx, State& state);
boost::asio::awaitable<http::Answer> page_route(const RouteContext& ctx, State& state);

}  // namespace printing

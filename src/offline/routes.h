/*
 * Four coroutine handlers share one signature, taking the route context and a user id:
 * outbox_route answers with the outbox list, the other three with the current offline status.
 */
#pragma once
// The offline status and outbox routes of the desktop.
#include <boost/asio/awaitable.hpp>

#include "offline/status.h"
#include "server/route_context.h"

namespace offline {

using server::RouteContext;

boost::asio::awaitable<http::Answer> status_route(const RouteContext& ctx, const UserId& user);
boost::asio::awaitable<http::Answer> outbox_route(const RouteContext& ctx, const UserId& user);
boost::asio::awaitable<http::Answer> set_aside_seen_route(const RouteContext& ctx, const UserId& user);
boost::asio::awaitable<http::Answer> sync_now_route(const RouteContext& ctx, const UserId& user);

}  // namespace offline

#pragma once
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/route_context.h"

namespace server::auth {

// The sign-in routes; `rest` is the path after "/api/auth/".
boost::asio::awaitable<http::Answer> handle(const RouteContext& ctx, std::string_view rest);

}  // namespace server::auth

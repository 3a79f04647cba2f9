#pragma once
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "server/route_context.h"

namespace server::proxy {

// Forwards a call of the web client to the backend; `rest` is the path after "/api/backend/".
boost::asio::awaitable<http::Answer> forward(const RouteContext& ctx, std::string_view rest);

}  // namespace server::proxy

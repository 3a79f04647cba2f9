#pragma once
#include <boost/asio/awaitable.hpp>

#include "server/route_context.h"

namespace server::social {

// Signs in with an identity provider through the system browser.
boost::asio::awaitable<http::Answer> start(const RouteContext& ctx);

}  // namespace server::social

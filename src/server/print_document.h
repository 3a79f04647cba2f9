#pragma once
#include <string_view>

#include "server/route_context.h"

namespace server {

// A print window's document, served once; `id` is the path after "/_print/".
http::Answer print_document_route(const RouteContext& ctx, std::string_view id);

}  // namespace server

#include "server/proxy.h"

namespace server::proxy {

boost::asio::awaitable<http::Answer> forward(const RouteContext& ctx, std::string_view) {
  co_return error_answer(404, ctx.lang, "No encontrado.");
}

}  // namespace server::proxy

#include "server/auth.h"

namespace server::auth {

boost::asio::awaitable<http::Answer> handle(const RouteContext& ctx, std::string_view) {
  co_return error_answer(404, ctx.lang, "No encontrado.");
}

}  // namespace server::auth

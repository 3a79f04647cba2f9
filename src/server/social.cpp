#include "server/social.h"

namespace server::social {

boost::asio::awaitable<http::Answer> start(const RouteContext& ctx) {
  co_return error_answer(404, ctx.lang, "No encontrado.");
}

}  // namespace server::social

#include "server/print_document.h"

namespace server {

http::Answer print_document_route(const RouteContext& ctx, std::string_view) {
  return error_answer(404, ctx.lang, "No encontrado.");
}

}  // namespace server

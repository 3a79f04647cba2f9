/*
 * Hands a waiting print document to the first request for its id by moving it out of the app's
 * shared Prints state, and sends it inside the fixed page.
 */
#include "server/print_document.h"

#include "app/windows/prints.h"

namespace server {

std::optional<std::string> take_print_document(app::App& app, std::string_view id) {
  auto prints = app.states().try_get<windows::Prints>();
  // A missing state reads like an unknown id, so the route answers 404 for both.
  if (!prints) return std::nullopt;
  return prints->documents.with([&](auto& documents) -> std::optional<std::string> {
    auto found = documents.find(id);
    if (found == documents.end()) return std::nullopt;
    // The text is moved out before the erase, which destroys the entry.
    std::string document = std::move(found->second);
    documents.erase(found);
    return document;
  });
}

http::Answer print_document_route(const RouteContext& ctx, std::string_view id) {
  std::optional<std::string> document = take_print_document(*ctx.app, id);
  if (!document) return error_answer(404, ctx.lang, "No encontrado.");
  http::Answer answer{.status = 200, .headers = {}, .body = {}};
  answer.headers.add("Content-Type", "text/html; charset=utf-8");
  // The entry is already gone, so a repeated request gets 404.
  answer.headers.add("Cache-Control", "no-store");
  answer.headers.add("Content-Security-Policy", std::string(PRINT_DOCUMENT_POLICY));
  answer.body.reserve(PRINT_DOCUMENT_PAGE.before.size() + document->size() +
                      PRINT_DOCUMENT_PAGE.after.size());
  answer.body.append(PRINT_DOCUMENT_PAGE.before).append(*document).append(PRINT_DOCUMENT_PAGE.after);
  return answer;
}

}  // namespace server

#pragma once
// The page of a print window: its HTML document inside a fixed wrapper, served once.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "server/route_context.h"

namespace server {

// The wrapper page: the text before the document and the text after it. The document goes in as
// it was posted, neither escaped nor looked at.
struct PrintDocumentPage {
  std::string_view before;
  std::string_view after;
};
inline constexpr PrintDocumentPage PRINT_DOCUMENT_PAGE{
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Ventaro</title><style>@page{margin:4mm}"
    "body{margin:12px;font-family:ui-monospace,Menlo,monospace;font-size:12px;color:#000}</style></"
    "head><body>",
    "</body></html>"};

// Inline styles and images from the program or data URLs; no script of the document runs.
inline constexpr std::string_view PRINT_DOCUMENT_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:";

// Takes the document out of the waiting ones: the first caller gets it, every later one none.
std::optional<std::string> take_print_document(app::App& app, std::string_view id);

// `id` is the path after "/_print/", as it arrived.
http::Answer print_document_route(const RouteContext& ctx, std::string_view id);

}  // namespace server

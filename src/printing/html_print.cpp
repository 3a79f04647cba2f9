/*
 * Gets the document text out of a request body in two steps: a parse guided by a shape, then a
 * lookup that moves the text out of the parsed tree.
 */
#include "printing/html_print.h"

namespace printing {

namespace {

using strict_json::Shape;

constexpr strict_json::Field HTML_FIELDS[] = {{"html", &strict_json::SCALAR}};
// Repeats must pass the parser, or the lookup below could not let the last one win.
constexpr Shape HTML_BODY_SHAPE{.kind = Shape::Kind::Record, .fields = HTML_FIELDS, .refuse_repeats = false};

}  // namespace

std::optional<strict_json::Value> parse_print_html_body(std::string_view body) {
  return strict_json::parse(body, HTML_BODY_SHAPE);
}

std::optional<std::string> read_print_html_body(std::optional<strict_json::Value> body) {
  using strict_json::Value;
  if (!body || !body->is(Value::Kind::Object)) return std::nullopt;
  Value* html = nullptr;
  // No break on a match: a last "html" that is a number refuses the body even after a good text.
  for (strict_json::Member& member : body->members) {
    if (member.key == "html") html = &member.value;
  }
  if (html == nullptr || !html->is(Value::Kind::String)) return std::nullopt;
  return std::move(html->text);
}

}  // namespace printing

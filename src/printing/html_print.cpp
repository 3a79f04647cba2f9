#include "printing/html_print.h"

namespace printing {

namespace {

using strict_json::Shape;

constexpr strict_json::Field html_fields[] = {{"html", &strict_json::scalar}};
constexpr Shape html_body_shape{.kind = Shape::Kind::record, .fields = html_fields, .refuse_repeats = false};

}  // namespace

std::optional<strict_json::Value> parse_print_html_body(std::string_view body) {
  return strict_json::parse(body, html_body_shape);
}

std::optional<std::string> read_print_html_body(std::optional<strict_json::Value> body) {
  using strict_json::Value;
  if (!body || !body->is(Value::Kind::object)) return std::nullopt;
  Value* html = nullptr;
  for (strict_json::Member& member : body->members) {
    if (member.key == "html") html = &member.value;
  }
  if (html == nullptr || !html->is(Value::Kind::string)) return std::nullopt;
  return std::move(html->text);
}

}  // namespace printing

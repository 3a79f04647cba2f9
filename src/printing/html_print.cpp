/*
 * Extracts the document text from a parsed request body, moving it out of the by-value argument.
 */
#include "printing/html_print.h"

namespace printing {

std::optional<std::string> read_print_html_body(std::optional<strict_json::Value> body) {
  using strict_json::Value;
  if (!body || !body->is(Value::Kind::object)) return std::nullopt;
  Value* html = nullptr;
  for (strict_json::Member& member : body->members) {
    if (member.key == "html") html = &member.value;
  }
  // Checked after the loop, so a last "html" without text discards an earlier valid one.
  if (html == nullptr || !html->is(Value::Kind::string)) return std::nullopt;
  return std::move(html->text);
}

}  // namespace printing

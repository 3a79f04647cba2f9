#pragma once
// The body of the print-html route: {"html": document}, other members ignored.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "printing/strict_json.h"

namespace printing {

// The largest document a print window takes, in bytes of UTF-8.
inline constexpr size_t MAX_PRINT_HTML_BYTES = 524288;

// The body read as JSON, of which only the members "html" are built.
std::optional<strict_json::Value> parse_print_html_body(std::string_view body);

// The text of the member "html"; none when the body was no JSON, is not an object, or has no text
// under "html". Of a member given twice the last one counts.
std::optional<std::string> read_print_html_body(std::optional<strict_json::Value> body);

}  // namespace printing

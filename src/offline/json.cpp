/*
 * Parses and writes JSON without throwing on malformed text: a scan of the bracket depth comes
 * first, so the parser never sees a text nested beyond the limit.
 */
#include "offline/json.h"

namespace offline {

namespace {

// Whether the brackets outside strings nest deeper than the limit.
bool nests_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    // Brackets inside strings do not count; the escape flag keeps an escaped quote from ending the
    // string.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for zero keeps a stray closing bracket from wrapping the unsigned depth; the
      // parser then refuses such text.
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (nests_too_deep(text)) return std::nullopt;
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace offline

/*
 * Turns text into a JSON value in two stages. A scan over the characters first bounds the bracket
 * depth without building anything, then nlohmann::json parses with exceptions off. When repeated
 * members are refused, a parser callback watches the keys as they arrive. Every failure comes back
 * as an empty optional, with no reason given.
 */
#include "common/json.h"

#include <set>
#include <string>
#include <vector>

namespace common {

namespace {

using nlohmann::json;

// Parses one value and refuses it when any object holds a member twice.
std::optional<json> parse_without_repeats(std::string_view text) {
  // One set of names per object still open, innermost last, so {"a":{"a":1}} passes while
  // {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    // Keeps every value; a repeat is only noted here and refused once parsing ends.
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

}  // namespace

bool json_nests_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and expose its brackets to the count.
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
      // With limit 2, "[[1]]" passes and the third bracket of "[[[" returns true at once.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, since the unsigned count would wrap.
      // Bracket kinds are not matched here; the parser judges that.
      --depth;
    }
  }
  return false;
}

std::optional<json> parse_json(std::string_view text, RepeatedMembers repeated) {
  if (json_nests_deeper_than(text, MAX_JSON_DEPTH)) return std::nullopt;
  if (repeated == RepeatedMembers::Refused) return parse_without_repeats(text);
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace common

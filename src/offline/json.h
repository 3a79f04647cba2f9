#pragma once
// JSON as the offline store reads and writes it.
#include <optional>
#include <string>
#include <string_view>

#include "server/answers.h"

namespace offline {

using server::Json;

// Deeper nesting is refused: writing or copying such a value recurses once per level and would
// exhaust the thread's stack, and no answer of the backend comes near it.
inline constexpr size_t MAX_JSON_DEPTH = 512;

// The text as one JSON value (nothing before or after it); none when it is not one, or is nested
// deeper than MAX_JSON_DEPTH.
std::optional<Json> parse_json(std::string_view text);

// Compact text, object members in key order; text that is not UTF-8 is written with U+FFFD.
std::string compact(const Json& value);

}  // namespace offline

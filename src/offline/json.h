#pragma once
// JSON as the offline store reads and writes it.
#include <optional>
#include <string>
#include <string_view>

#include "server/answers.h"

namespace offline {

using server::Json;

// The text as one JSON value (white space around it allowed); none when it is not one, or nests
// deeper than common::MAX_JSON_DEPTH.
std::optional<Json> parse_json(std::string_view text);

// Compact text, object members in key order; text that is not UTF-8 is written with U+FFFD.
std::string compact(const Json& value);

}  // namespace offline

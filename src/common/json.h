#pragma once
// Reading JSON that comes from outside the program (the backend's answers, the stored session):
// nesting is bounded before any value is built.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common {

// Deeper nesting is refused: copying, comparing or writing such a value recurses once per level and
// would exhaust the thread's stack, and no answer of the backend comes near it.
inline constexpr size_t MAX_JSON_DEPTH = 512;

enum class RepeatedMembers { Kept, Refused };

// The text as one JSON value, white space around it allowed; none when it is not one, or nests
// deeper than MAX_JSON_DEPTH. With RepeatedMembers::Refused an object that holds a member twice
// makes it none as well (otherwise the last one counts).
std::optional<nlohmann::json> parse_json(std::string_view text,
                                         RepeatedMembers repeated = RepeatedMembers::Kept);

// Whether the brackets outside strings nest deeper than `limit`.
bool json_nests_deeper_than(std::string_view text, size_t limit);

}  // namespace common

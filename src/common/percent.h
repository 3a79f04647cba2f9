#pragma once
#include <string>
#include <string_view>

namespace common {

// Percent-decodes to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// Reads bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace common

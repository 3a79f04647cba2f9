#pragma once
// Small ASCII text helpers shared by the router, the backend client and the stores.
#include <string>
#include <string_view>

namespace common {

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Not std::isalnum: the process's locale must not change what counts.
inline bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
std::string ascii_lowercase(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Header values from requests or backend answers are used only when every byte is
// printable ASCII (space to tilde) or a tab.
bool is_header_text(std::string_view value);

inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
std::string_view trim_ascii(std::string_view text);

// The text cut to at most `bytes`, never inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t bytes);

}  // namespace common

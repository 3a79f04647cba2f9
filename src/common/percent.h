#pragma once
#include <string>
#include <string_view>

namespace common {

// Percent-decodes to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// Reads bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The encoders below write an escaped byte as "%" and two upper-case hex digits.

// One URL path segment: every byte but ASCII letters, digits and "-._~!'()*" escaped, so that
// "/", "?", "#" or "%" inside an identifier never change what the URL asks for.
std::string percent_encode_segment(std::string_view segment);

// A value of form-encoded text (application/x-www-form-urlencoded): a space becomes "+", ASCII
// letters, digits and "*-._" stay, every other byte is escaped.
std::string form_encode(std::string_view value);

// A query written by someone else, made fit for a URL: the text stays as it is, its percent escapes
// included, and only the bytes that a URL cannot carry in its query (a space, "[", "|", "#", a "%"
// that begins no escape, control and non-ASCII bytes, ...) are escaped. Applied twice, it changes
// nothing the second time.
std::string escape_query_for_url(std::string_view query);

}  // namespace common

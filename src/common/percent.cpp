/*
 * Percent-encodes and decodes text, and checks or repairs UTF-8. The three encoders share
 * escape_except and differ only in the rule they pass: which marks stay, whether a space becomes
 * "+" and whether existing escapes are kept. Decoding gives raw bytes that need not be valid
 * UTF-8; utf8_lossy and is_valid_utf8 walk such bytes one sequence at a time through
 * utf8_sequence.
 */
#include "common/percent.h"

#include "common/text.h"

namespace common {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `at` must lie inside the text. In "a%4" at 1 the length test fails (1 + 2 is not below 3), which
// also stops the reads past the end.
bool begins_escape(std::string_view text, size_t at) {
  return text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 &&
         hex_value(text[at + 2]) >= 0;
}

// "%" and the byte as two upper-case hex digits.
void append_percent_escape(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(HEX_DIGITS[byte >> 4]);
  out.push_back(HEX_DIGITS[byte & 0xf]);
}

// What one place of a URL carries as it is; every other byte is escaped.
struct Unescaped {
  std::string_view marks;  // besides ASCII letters and digits
  bool space_as_plus = false;
  bool escapes = false;  // "%" and two hex digits already written
};
constexpr Unescaped SEGMENT{"-._~!'()*"};
// "+" is not among the marks: a literal one becomes "%2B" and stays distinct from a space.
constexpr Unescaped FORM_VALUE{"*-._", true};
constexpr Unescaped URL_QUERY{"-._~!$&'()*+,;=:@/?", false, true};

std::string escape_except(std::string_view text, const Unescaped& rule) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // For a kept escape only the "%" needs the last test; its two digits then pass as
    // alphanumerics. Under URL_QUERY, "%20 %" becomes "%20%20%25".
    if (is_ascii_alnum(c) || rule.marks.find(c) != std::string_view::npos ||
        (rule.escapes && begins_escape(text, i))) {
      out.push_back(c);
    } else if (c == ' ' && rule.space_as_plus) {
      out.push_back('+');
    } else {
      append_percent_escape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8_sequence(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The view must not be empty: the first byte is read without a check.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate (U+D800 to U+DFFF).
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would exceed
    // U+10FFFF.
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xbf) return 0;
  }
  return n;
}

// Length of the maximal prefix of an invalid sequence, replaced by one U+FFFD (as WHATWG does).
size_t invalid_prefix(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t n = (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 1;
  if (n == 1) return 1;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c == 0xe0) lo = 0xa0;
  if (c == 0xed) hi = 0x9f;
  if (c == 0xf0) lo = 0x90;
  if (c == 0xf4) hi = 0x8f;
  size_t i = 1;
  // Stops at the first byte that cannot continue the sequence and leaves it for the next round. E2
  // 82 41 gives 2: one U+FFFD, then "A". The result is at least 1, so utf8_lossy always advances.
  for (; i < n && i < s.size(); ++i) {
    unsigned char x = b(i);
    if (i == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xbf)) break;
  }
  return i;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (begins_escape(text, i)) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Output is not scanned again, so "%2541" becomes
      // "%41" and not "A".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t n = utf8_sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(invalid_prefix(bytes));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = utf8_sequence(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string percent_encode_segment(std::string_view segment) {
  return escape_except(segment, SEGMENT);
}

std::string form_encode(std::string_view value) {
  return escape_except(value, FORM_VALUE);
}

std::string escape_query_for_url(std::string_view query) {
  return escape_except(query, URL_QUERY);
}

}  // namespace common

/*
 * Reads, writes and orders semantic versions. parse_semver peels the text from the right: the
 * build part after "+", then the pre-release part after "-", and what remains must be three
 * numbers; one bad piece refuses the whole text. compare_precedence leaves the build part out, so
 * versions differing only there compare as equal. It counts on numeric identifiers without leading
 * zeros, which the parser ensures.
 */
#include "common/semver.h"

#include <algorithm>
#include <charconv>

namespace common {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<uint64_t> parse_number(std::string_view s) {
  // "0" passes but "01" does not. A number too large for 64 bits is refused below, through the
  // error from from_chars.
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  // Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
  // The callers' checks then refuse stray dots.
  while (true) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::string join_dots(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back('.');
    out += part;
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_number = is_digits(a), b_number = is_digits(b);
  if (a_number && b_number) {
    // Comparing lengths avoids converting to a number: "9" is below "10" because 1 < 2. At equal
    // length, text order is numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters or hyphens, so "1" comes before "alpha".
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join_dots(pre_release);
  if (!build.empty()) out += "+" + join_dots(build);
  return out;
}

std::optional<SemanticVersion> parse_semver(std::string_view text) {
  SemanticVersion version;
  // The build part goes first because it may contain "-": "1.0.0+a-b" has no pre-release.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(plus + 1))) {
      if (!is_identifier(part)) return std::nullopt;
      version.build.emplace_back(part);
    }
    text = text.substr(0, plus);
  }
  // Only the first "-" separates; later ones belong to identifiers, so "1.0.0-a-b" has the single
  // identifier "a-b".
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view part : split_dots(text.substr(dash + 1))) {
      // Digits must also form a proper number here: "1.0.0-01" is refused, while the build part of
      // "1.0.0+01" is accepted.
      if (!is_identifier(part) || (is_digits(part) && !parse_number(part))) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  std::vector<std::string_view> numbers = split_dots(text);
  if (numbers.size() != 3) return std::nullopt;
  auto major = parse_number(numbers[0]), minor = parse_number(numbers[1]), patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // With equal numbers, a release ranks above its pre-releases: 1.0.0-rc comes before 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  size_t common_size = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < common_size; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When the shared identifiers are equal, the longer list is larger: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace common

#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata) and their order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::vector<std::string> build;        // metadata, ignored by the order

  std::string text() const;
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemanticVersion> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release comes before its release; identifiers compare
// numerically when both are numbers, a number before a word, words by their bytes; a shorter
// list of equal identifiers first. Build metadata does not count.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace common

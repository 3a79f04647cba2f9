// Semantic versions: what parses, and the order in which the updater compares them.
#include <gtest/gtest.h>

#include "common/semver.h"

namespace {

TEST(Semver, ParsesOnlyStrictVersions) {
  struct Row {
    std::string text;
    bool valid;
  };
  // The two long rows mark the range of a number: 18446744073709551615 is the largest unsigned
  // 64-bit value, and one more must fail instead of wrapping to 0. Leading zeros are refused in
  // the three numbers and in a numeric pre-release part such as `01`, and so is an empty part, as
  // in `a..b` or after a bare `-` or `+`.
  for (const Row& row : std::vector<Row>{{"1.7.0", true},
                                         {"0.0.0", true},
                                         {"10.20.30", true},
                                         {"1.0.0-alpha.1", true},
                                         {"1.0.0-x-y.0", true},
                                         {"1.0.0+build.5", true},
                                         {"1.0.0-rc.1+sha.abc-def", true},
                                         {"18446744073709551615.0.0", true},
                                         {"18446744073709551616.0.0", false},
                                         {"v1.7.0", false},
                                         {"1.7", false},
                                         {"1.7.0.1", false},
                                         {"01.7.0", false},
                                         {"1.07.0", false},
                                         {"1.7.0-", false},
                                         {"1.7.0-01", false},
                                         {"1.7.0-a..b", false},
                                         {"1.7.0+", false},
                                         {"1.7.0-a_b", false},
                                         {" 1.7.0", false},
                                         {"1.-7.0", false},
                                         {"", false}}) {
    SCOPED_TRACE(row.text);
    auto version = common::parse_semver(row.text);
    ASSERT_EQ(version.has_value(), row.valid);
    if (version) {
      EXPECT_EQ(version->text(), row.text);
    }
  }
  // Read without a check because the same text is the table's first row, and a failure there would
  // have ended the test.
  auto v = common::parse_semver("1.7.0");
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 7u);
  EXPECT_EQ(v->patch, 0u);
}

TEST(Semver, OrdersByPrecedence) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                              "1.2.0",       "1.10.0",        "2.0.0"};
  // Compares neighbours only: twelve versions give eleven pairs. `beta.2` before `beta.11` and
  // `1.2.0` before `1.10.0` would fail if numbers were compared as text, where "1" sorts before
  // "2".
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    auto a = *common::parse_semver(ascending[i]);
    auto b = *common::parse_semver(ascending[i + 1]);
    EXPECT_EQ(common::compare_precedence(a, b), std::strong_ordering::less);
    EXPECT_EQ(common::compare_precedence(b, a), std::strong_ordering::greater);
  }
  // Build metadata takes no part in precedence, so equal here does not mean that the two texts are
  // the same.
  EXPECT_EQ(common::compare_precedence(*common::parse_semver("1.7.0+a"), *common::parse_semver("1.7.0+b")),
            std::strong_ordering::equal);
}

}  // namespace

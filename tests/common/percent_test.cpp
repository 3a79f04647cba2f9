// The URL encoders: a path segment, a form value and a query made fit for a URL, and that decoding
// gives back what the segment encoder was given.
#include <gtest/gtest.h>

#include <string>

#include "common/percent.h"

namespace {

struct EncodeCase {
  std::string name;
  std::string text;
  std::string segment;
  std::string form;
  std::string query;
};
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Encoders : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encoders, EscapeWhatTheirPlaceCannotCarry) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(common::percent_encode_segment(c.text), c.segment);
  EXPECT_EQ(common::form_encode(c.text), c.form);
  EXPECT_EQ(common::escape_query_for_url(c.text), c.query);
  EXPECT_EQ(common::escape_query_for_url(c.query), c.query) << "a second pass changes nothing";
  EXPECT_EQ(common::percent_decode(c.segment), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Encoders,
    ::testing::Values(
        EncodeCase{"empty", "", "", "", ""},
        EncodeCase{"letters_and_digits", "azAZ09", "azAZ09", "azAZ09", "azAZ09"},
        EncodeCase{"segment_marks", "-._~!'()*", "-._~!'()*", "-._%7E%21%27%28%29*", "-._~!'()*"},
        EncodeCase{"space", "a b", "a%20b", "a+b", "a%20b"},
        EncodeCase{"delimiters", "/?#&=+", "%2F%3F%23%26%3D%2B", "%2F%3F%23%26%3D%2B", "/?%23&=+"},
        EncodeCase{"query_marks", "$,;:@", "%24%2C%3B%3A%40", "%24%2C%3B%3A%40", "$,;:@"},
        EncodeCase{"brackets_and_bar", "a[b]=c|d", "a%5Bb%5D%3Dc%7Cd", "a%5Bb%5D%3Dc%7Cd", "a%5Bb%5D=c%7Cd"},
        EncodeCase{"escape", "%41", "%2541", "%2541", "%41"},
        EncodeCase{"lower_case_escape", "%c3%b1", "%25c3%25b1", "%25c3%25b1", "%c3%b1"},
        EncodeCase{"stray_percent", "50%", "50%25", "50%25", "50%25"},
        EncodeCase{"percent_with_one_hex_digit", "%4", "%254", "%254", "%254"},
        EncodeCase{"percent_before_non_hex", "%zz", "%25zz", "%25zz", "%25zz"},
        EncodeCase{"quote_and_backslash", "\"\\<>", "%22%5C%3C%3E", "%22%5C%3C%3E", "%22%5C%3C%3E"},
        EncodeCase{"control_bytes", std::string("\0\t\x7f", 3), "%00%09%7F", "%00%09%7F", "%00%09%7F"},
        EncodeCase{"non_ascii_upper_case_hex", "\xC3\xB1\xFF", "%C3%B1%FF", "%C3%B1%FF", "%C3%B1%FF"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

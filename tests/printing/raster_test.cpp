// Raster tickets: reading and checking the route's body, and the ESC/POS bytes made of it.
#include <gtest/gtest.h>

#include "common/crypto.h"
#include "printing/escpos.h"
#include "printing/raster.h"

namespace {

using printing::Raster;
using printing::RasterJob;

// Distinct bytes so that a band taken from the wrong offset shows.
std::string pattern(size_t size) {
  // Seven is odd, so 256 bytes in a row would all differ on i * 7 alone, but that part repeats
  // every 256 bytes. A full band of a 576-dot row is 72 * 96 = 6912 bytes, which is 27 * 256, so
  // without i / 251 every such band would look the same. With it, byte 0 is 0 and byte 6912 is 27.
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// Failures print readable bytes instead of control characters. The loop variable is unsigned
// because a plain char of 0x80 or more may be negative, and c >> 4 would then index before DIGITS.
std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 0xf];
    out += ' ';
  }
  return out;
}

TEST(EncodeRaster, GivesTheExactStreamOfTwoBands) {
  // 16 dots are 2 bytes a row, so 100 rows split into 96 rows (192 bytes) and 4 rows (8 bytes).
  // The total is 2 + 8 + 192 + 8 + 8 + 3 + 4 = 225.
  Raster raster{16, 100, pattern(200)};
  std::string with_cut = printing::escpos::encode_raster(raster, printing::escpos::Cut::Yes);
  ASSERT_EQ(with_cut.size(), 225u);
  // The pieces holding a zero byte are built with an explicit length, since a string made from a
  // bare literal would stop at that byte. Row bytes and row counts go low byte first: 02 00 is 2
  // and 60 00 is 96.
  std::string expected = std::string("\x1b\x40") + std::string("\x1d\x76\x30\x00\x02\x00\x60\x00", 8) +
                         raster.bits.substr(0, 192) + std::string("\x1d\x76\x30\x00\x02\x00\x04\x00", 8) +
                         raster.bits.substr(192, 8) + "\x1b\x64\x04" + std::string("\x1d\x56\x42\x00", 4);
  EXPECT_EQ(hex(with_cut), hex(expected));

  std::string without_cut = printing::escpos::encode_raster(raster, printing::escpos::Cut::No);
  // Without the cut only the last 4 bytes go; the 3-byte paper feed before them stays.
  ASSERT_EQ(without_cut.size(), 221u);
  EXPECT_EQ(hex(without_cut), hex(expected.substr(0, 221)));
}

struct BandCase {
  uint32_t width;
  uint32_t height;
  std::vector<uint32_t> bands;  // rows of each band, top first
};
// googletest finds this overload by the type's namespace and uses it to show the parameter in its
// messages.
void PrintTo(const BandCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height;
}

class EncodeBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(EncodeBands, CutsTheRowsIntoBandsOfAtMost96) {
  const BandCase& c = GetParam();
  const size_t row = c.width / 8;
  Raster raster{c.width, c.height, pattern(row * c.height)};
  std::string out = printing::escpos::encode_raster(raster, printing::escpos::Cut::Yes);
  // Start, one header per band, the pixels, the feed and the cut. For 576x97 that is 2 + 16 + 6984
  // + 3 + 4 = 7009. Checking the total first keeps the offsets below inside the string.
  ASSERT_EQ(out.size(), 2 + 8 * c.bands.size() + raster.bits.size() + 3 + 4);
  ASSERT_EQ(out.substr(0, 2), "\x1b\x40");
  size_t at = 2;
  size_t rows_done = 0;
  for (size_t i = 0; i < c.bands.size(); ++i) {
    SCOPED_TRACE("band " + std::to_string(i));
    // The row length takes both of its bytes, as 2048 dots give 256, sent as 00 01. The high byte
    // of the row count can be a fixed zero because a band has at most 96 rows.
    std::string header = std::string("\x1d\x76\x30\x00", 4) + static_cast<char>(row & 0xff) +
                         static_cast<char>(row >> 8) + static_cast<char>(c.bands[i] & 0xff) + '\0';
    ASSERT_EQ(hex(out.substr(at, 8)), hex(header));
    at += 8;
    // Both ranges are compared in place, so a mismatch reports the band from the trace and not
    // thousands of bytes.
    ASSERT_TRUE(out.compare(at, c.bands[i] * row, raster.bits, rows_done * row, c.bands[i] * row) == 0);
    at += c.bands[i] * row;
    rows_done += c.bands[i];
  }
  EXPECT_EQ(hex(out.substr(at)), hex(std::string("\x1b\x64\x04\x1d\x56\x42\x00", 7)));
  // The buffer was sized before the first byte: no growth happened.
  EXPECT_LE(out.size(), raster.bits.size() + 8 * (c.height / 96) + 24);
}

// A last of 0 adds no band, since an empty one is not expected in the stream. For 40000 rows, 416
// * 96 = 39936 leaves 64.
std::vector<uint32_t> bands_of_96(size_t count, uint32_t last) {
  std::vector<uint32_t> bands(count, 96);
  if (last != 0) bands.push_back(last);
  return bands;
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeBands,
                         ::testing::Values(BandCase{8, 1, {1}}, BandCase{576, 95, {95}},
                                           BandCase{576, 96, {96}}, BandCase{576, 97, {96, 1}},
                                           BandCase{576, 192, {96, 96}}, BandCase{2048, 10, {10}},
                                           BandCase{576, 40000, bands_of_96(416, 64)}));

struct ReadCase {
  std::string name;
  std::string body;
  // Empty when the body must be refused.
  std::optional<RasterJob> expected;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadRasterJob : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRasterJob, ReadsTheBodyStrictly) {
  const ReadCase& c = GetParam();
  SCOPED_TRACE(c.body);
  auto got = printing::read_raster_job(c.body);
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  // The presence of both values was just found equal, so past this line c.expected holds a job
  // too.
  if (!got) return;
  EXPECT_EQ(got->width, c.expected->width);
  EXPECT_EQ(got->height, c.expected->height);
  EXPECT_EQ(got->data, c.expected->data);
}

// Reading judges only form: height 0, width 4294967295 and data "x", which is not base64, all pass
// here and are left to check_raster_job. A repeated member is refused even when its name is
// unknown, and integers must be written without a fraction or exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRasterJob,
    ::testing::Values(
        ReadCase{"object", R"({"width":8,"height":1,"data":"AA=="})", RasterJob{8, 1, "AA=="}},
        ReadCase{"any_order_unknown_skipped",
                 R"( {"data":"x","extra":[1,{"a":2}],"height":0,"width":4294967295} )",
                 RasterJob{4294967295u, 0, "x"}},
        ReadCase{"array", R"([16,2,"AAAA"])", RasterJob{16, 2, "AAAA"}},
        ReadCase{"missing_member", R"({"width":8,"height":1})", std::nullopt},
        ReadCase{"repeated_member", R"({"width":8,"height":1,"data":"AA==","width":8})", std::nullopt},
        ReadCase{"repeated_unknown_member", R"({"width":8,"x":[1],"height":1,"data":"AA==","x":{}})",
                 std::nullopt},
        ReadCase{"data_as_a_list", R"({"width":8,"height":1,"data":["AA=="]})", std::nullopt},
        ReadCase{"width_above_32_bits", R"({"width":4294967296,"height":1,"data":""})", std::nullopt},
        ReadCase{"negative_height", R"({"width":8,"height":-1,"data":""})", std::nullopt},
        ReadCase{"fraction", R"({"width":8.0,"height":1,"data":""})", std::nullopt},
        ReadCase{"exponent", R"({"width":8,"height":1e0,"data":""})", std::nullopt},
        ReadCase{"data_not_text", R"({"width":8,"height":1,"data":null})", std::nullopt},
        ReadCase{"array_of_two", R"([8,1])", std::nullopt},
        ReadCase{"array_of_four", R"([8,1,"",0])", std::nullopt},
        ReadCase{"text_after_the_value", R"({"width":8,"height":1,"data":""} [])", std::nullopt},
        ReadCase{"not_json", "width=8", std::nullopt},
        ReadCase{"top_level_text", R"("AA==")", std::nullopt}));

struct CheckCase {
  std::string name;
  uint32_t width;
  uint32_t height;
  std::string data;  // base64
  bool accepted;
};
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckRasterJob : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckRasterJob, AcceptsOnlyWhatThePrinterCanTake) {
  const CheckCase& c = GetParam();
  auto raster = printing::check_raster_job(RasterJob{c.width, c.height, c.data});
  ASSERT_EQ(raster.has_value(), c.accepted);
  if (!raster) return;
  EXPECT_EQ(raster->width, c.width);
  EXPECT_EQ(raster->height, c.height);
  // Encoding the bits again must give the very text that came in, so an accepted job has just one
  // spelling.
  EXPECT_EQ(common::base64_encode(raster->bits, common::Base64::Standard), c.data);
}

// encoded(1) is the single byte 0, "AA==".
std::string encoded(size_t bytes) {
  return common::base64_encode(pattern(bytes), common::Base64::Standard);
}

// Each refused case breaks one rule while the rest hold. For 12x1 the one byte equals 12 / 8
// rounded down, 2056x1 comes with its full 257 bytes, and "AA==AA==" would give the 2 bytes that
// 16x1 needs. In "AB==" the B sets a bit below the only byte, which a lenient decoder would drop.
INSTANTIATE_TEST_SUITE_P(Table, CheckRasterJob,
                         ::testing::Values(CheckCase{"smallest", 8, 1, encoded(1), true},
                                           CheckCase{"widest", 2048, 2, encoded(512), true},
                                           CheckCase{"tallest", 8, 40000, encoded(40000), true},
                                           CheckCase{"width_zero", 0, 1, "", false},
                                           CheckCase{"width_not_multiple_of_8", 12, 1, encoded(1), false},
                                           CheckCase{"width_above_2048", 2056, 1, encoded(257), false},
                                           CheckCase{"height_zero", 8, 0, "", false},
                                           CheckCase{"height_above_40000", 8, 40001, encoded(40001), false},
                                           CheckCase{"one_byte_short", 16, 3, encoded(5), false},
                                           CheckCase{"one_byte_long", 16, 3, encoded(7), false},
                                           CheckCase{"padding_missing", 16, 1, "AAA", false},
                                           CheckCase{"line_break_inside", 24, 2, "AAAA\nAAAA", false},
                                           CheckCase{"url_alphabet", 24, 1, "-_-_", false},
                                           CheckCase{"spare_bits_set", 8, 1, "AB==", false},
                                           CheckCase{"padding_inside", 16, 1, "AA==AA==", false}));

// The table above runs as the suite Table/CheckRasterJob, so this plain TEST does not mix fixtures
// with it. A 2048-dot row is 256 bytes and its low byte is 0, so an encoder that wrote just that
// byte would announce an empty row.
TEST(CheckRasterJob, WidestRowIsAnnouncedAsTwoBytes) {
  auto raster = printing::check_raster_job(RasterJob{2048, 1, encoded(256)});
  ASSERT_TRUE(raster);
  std::string out = printing::escpos::encode_raster(*raster, printing::escpos::Cut::No);
  EXPECT_EQ(hex(out.substr(2, 8)), hex(std::string("\x1d\x76\x30\x00\x00\x01\x01\x00", 8)));
}

}  // namespace

// Page images: PNG decoding into padded BGR rows laid over white, and printing them on a recording
// device with the scale and bands that tickets, labels and sheets get.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/fake_printer_devices.h"
#include "printing/pages.h"
#include "support/png_writer.h"

namespace {

using platform::testing::FakePrinterDevices;
using Call = FakePrinterDevices::Call;
using Kind = Call::Kind;
using printing::device::decode_page_png;

// 16-bit samples as the encoder takes them: in the machine's byte order.
std::string samples16(std::initializer_list<uint16_t> values) {
  std::string out;
  for (uint16_t v : values) {
    char bytes[2];
    // Copies the sample as it lies in memory: on a little-endian machine 0xABCD becomes the bytes
    // CD AB. Writing the high byte first by hand would break the samples there.
    std::memcpy(bytes, &v, 2);
    out.append(bytes, 2);
  }
  return out;
}

// Takes ints so that values such as 200 or 0xA0 can stand in the braces, where a signed char would
// be a narrowing error. Zero bytes are kept, because each value is pushed on its own and nothing
// is read as a C string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// One image and the points it must decode to. The name also becomes part of the test's name, so it
// must be unique and made of letters, digits and underscores.
struct DecodeCase {
  std::string name;
  test::PngImage image;
  std::vector<int> bgr;  // every point, rows top to bottom, before padding
};

// GoogleTest finds this by argument type and prints the case's name on a failure, where it would
// otherwise dump the struct's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodePng : public ::testing::TestWithParam<DecodeCase> {};

// Builds the whole expected buffer, padding included, and compares it in one go with what the
// decoder gave.
TEST_P(DecodePng, GivesPaddedBlueGreenRedRowsOverWhite) {
  const DecodeCase& c = GetParam();
  auto page = decode_page_png(test::encode_png(c.image));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->width, c.image.width);
  EXPECT_EQ(page->height, c.image.height);
  // Rows end on a multiple of four bytes: five points take 15 bytes and the stride is 16.
  size_t stride = platform::dib_row_stride(c.image.width);
  // Filled with 255 first, so the padding bytes, which the loops below do not write, are expected
  // to be white as well.
  std::vector<uint8_t> expected(stride * c.image.height, 255);
  for (uint32_t y = 0; y < c.image.height; ++y) {
    for (size_t i = 0; i < 3 * c.image.width; ++i) {
      // The two sides step differently: the expected row starts at a multiple of the stride, the
      // case's values have no padding. In the image five points wide, row 1 starts at byte 16 of
      // the buffer and at value 15 of the case.
      expected[y * stride + i] = static_cast<uint8_t>(c.bgr[3 * c.image.width * y + i]);
    }
  }
  EXPECT_EQ(page->bits, expected);
}

// Samples of fewer than 8 bits are packed from the high bit down, and gray ones are stretched to
// 0..255. 0x1B is 00 01 10 11, which gives 0, 85, 170 and 255; 0x5A is 5 and 10, times 17, so 85
// and 170. Palette samples are indexes and are not stretched: 0x24 starts with 00 10 01, the
// entries 0, 2 and 1.
std::vector<DecodeCase> decode_cases() {
  using test::PngImage;
  // Alpha is laid over white as value * alpha / 255 + 255 - alpha. The palette entry 200, 100, 50
  // at alpha 128 gives 227, 177 and 152, listed from blue to red. Samples of 16 bits count by
  // their high byte: 0xC812 is 200 and 0x6478 is alpha 100, which gives 233. A point equal to the
  // key colour becomes white. Fields that a case leaves out mean 8-bit colour, as in colour_8_bit.
  std::vector<DecodeCase> cases = {
      {"gray_1_bit",
       PngImage{.width = 8, .height = 1, .color_type = 0, .bit_depth = 1, .rows = bytes({0xA0})},
       {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"gray_2_bit",
       PngImage{.width = 4, .height = 1, .color_type = 0, .bit_depth = 2, .rows = bytes({0x1B})},
       {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}},
      {"gray_4_bit",
       PngImage{.width = 2, .height = 1, .color_type = 0, .bit_depth = 4, .rows = bytes({0x5A})},
       {85, 85, 85, 170, 170, 170}},
      {"gray_8_bit",
       PngImage{.width = 2, .height = 1, .color_type = 0, .rows = bytes({7, 200})},
       {7, 7, 7, 200, 200, 200}},
      {"gray_16_bit_keeps_the_high_byte",
       PngImage{.width = 1, .height = 1, .color_type = 0, .bit_depth = 16, .rows = samples16({0xABCD})},
       {0xAB, 0xAB, 0xAB}},
      {"gray_key_colour_is_transparent",
       PngImage{.width = 2, .height = 1, .color_type = 0, .rows = bytes({9, 50}), .gray_key = 9},
       {255, 255, 255, 50, 50, 50}},
      {"gray_16_bit_key_colour_is_transparent",
       PngImage{.width = 2,
                .height = 1,
                .color_type = 0,
                .bit_depth = 16,
                .rows = samples16({0x1234, 0x8000}),
                .gray_key = 0x1234},
       {255, 255, 255, 128, 128, 128}},
      {"colour_8_bit", PngImage{.width = 1, .height = 1, .rows = bytes({10, 20, 30})}, {30, 20, 10}},
      {"colour_16_bit",
       PngImage{.width = 1, .height = 1, .bit_depth = 16, .rows = samples16({0x11FF, 0x2200, 0x3380})},
       {0x33, 0x22, 0x11}},
      {"colour_key_is_transparent",
       PngImage{.width = 2,
                .height = 1,
                .rows = bytes({1, 2, 3, 4, 5, 6}),
                .colour_key = std::array<uint16_t, 3>{1, 2, 3}},
       {255, 255, 255, 6, 5, 4}},
      {"five_dots_wide_rows_are_padded_to_sixteen_bytes",
       PngImage{.width = 5,
                .height = 2,
                .rows = bytes({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
                               16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30})},
       {3,  2,  1,  6,  5,  4,  9,  8,  7,  12, 11, 10, 15, 14, 13,
        18, 17, 16, 21, 20, 19, 24, 23, 22, 27, 26, 25, 30, 29, 28}},
      {"palette_1_bit",
       PngImage{.width = 2,
                .height = 1,
                .color_type = 3,
                .bit_depth = 1,
                .rows = bytes({0x40}),
                .palette = {10, 20, 30, 200, 100, 50}},
       {30, 20, 10, 50, 100, 200}},
      {"palette_2_bit",
       PngImage{.width = 3,
                .height = 1,
                .color_type = 3,
                .bit_depth = 2,
                .rows = bytes({0x24}),
                .palette = {10, 20, 30, 40, 50, 60, 70, 80, 90}},
       {30, 20, 10, 90, 80, 70, 60, 50, 40}},
      {"palette_4_bit",
       PngImage{.width = 2,
                .height = 1,
                .color_type = 3,
                .bit_depth = 4,
                .rows = bytes({0x10}),
                .palette = {10, 20, 30, 200, 100, 50}},
       {50, 100, 200, 30, 20, 10}},
      {"palette_8_bit",
       PngImage{
           .width = 2, .height = 1, .color_type = 3, .rows = bytes({1, 1}), .palette = {0, 0, 0, 9, 8, 7}},
       {7, 8, 9, 7, 8, 9}},
      {"palette_alpha_lies_over_white",
       PngImage{.width = 2,
                .height = 1,
                .color_type = 3,
                .rows = bytes({0, 1}),
                .palette = {10, 20, 30, 200, 100, 50},
                .palette_alpha = {0, 128}},
       {255, 255, 255, 152, 177, 227}},
      // The worked values: black at alpha 128 prints 127, a value of 200 at alpha 100 prints 233.
      {"gray_and_alpha_8_bit",
       PngImage{.width = 2, .height = 1, .color_type = 4, .rows = bytes({0, 128, 200, 100})},
       {127, 127, 127, 233, 233, 233}},
      {"gray_and_alpha_16_bit",
       PngImage{
           .width = 1, .height = 1, .color_type = 4, .bit_depth = 16, .rows = samples16({0x00FF, 0x80FF})},
       {127, 127, 127}},
      {"colour_and_alpha_8_bit",
       PngImage{.width = 4,
                .height = 1,
                .color_type = 6,
                .rows = bytes({0, 0, 0, 128, 9, 9, 9, 0, 200, 200, 200, 100, 1, 2, 3, 255})},
       {127, 127, 127, 255, 255, 255, 233, 233, 233, 3, 2, 1}},
      {"colour_and_alpha_16_bit",
       PngImage{.width = 1,
                .height = 1,
                .color_type = 6,
                .bit_depth = 16,
                .rows = samples16({0xC812, 0x0034, 0xC856, 0x6478})},
       {233, 155, 233}},
  };
  // An interlaced file gives the same rows as a plain one.
  std::string rows;
  // Filled beside the rows from the same points, in the decoder's order of blue, green, red.
  std::vector<int> bgr;
  // At 9 by 7 dots each of the seven interlacing passes holds at least one point. The sides are
  // also no multiples of eight, so the last blocks are cut short.
  for (int i = 0; i < 9 * 7; ++i) {
    // Red is 3 * i and stays below 256 up to point 62, so no two points are alike, and a point
    // that a pass puts in the wrong place shows up.
    int r = i * 3 % 256, g = i * 5 % 256, b = i * 7 % 256;
    // The rows are given in plain order, top to bottom; spreading them over the passes is left to
    // the encoder.
    rows += bytes({r, g, b});
    bgr.insert(bgr.end(), {b, g, r});
  }
  cases.push_back(
      {"interlaced_colour", PngImage{.width = 9, .height = 7, .interlaced = true, .rows = rows}, bgr});
  return cases;
}

// The cases are built when the tests are registered. The lambda names each test after its case in
// place of a bare index.
INSTANTIATE_TEST_SUITE_P(EveryColourTypeAndDepth, DecodePng, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return info.param.name; });

// Each input must fail with some text, whatever its wording, because that text ends up in the
// answer to the user.
TEST(DecodePngFailures, GiveTheDecodersText) {
  // Two by two points of three bytes each, hence the 12 values.
  std::string good = test::rgb_png(2, 2, std::vector<uint8_t>(12, 7));
  std::string bad_crc = good;
  // A PNG has 8 bytes of signature, then the header chunk's length and type, 4 bytes each. Its
  // data starts at byte 16 with the width, and byte 20 is the top byte of the height. The flipped
  // bit turns a height of 2 into 16777218, and the chunk's checksum no longer matches.
  bad_crc[20] ^= 0x01;  // inside the header's data
  struct Case {
    std::string name;
    std::string png;
  };
  // The signature and the header chunk take 33 bytes, so cutting at 40 leaves the header whole and
  // ends the file inside the start of the next chunk.
  for (const Case& c : std::vector<Case>{{"not a PNG", "hello, world"},
                                         {"empty", ""},
                                         {"truncated", good.substr(0, 40)},
                                         {"damaged header", bad_crc},
                                         {"no image data", test::png_without_image_data(2, 2, 2, 8)}}) {
    SCOPED_TRACE(c.name);
    auto page = decode_page_png(c.png);
    ASSERT_FALSE(page);
    EXPECT_FALSE(page.error().empty());
    // This matters most for the damaged header: at 6 bytes a row its 16777218 rows would come to
    // about 100 MB. The absence of the limit's text shows that the damage is reported and the
    // false size is not.
    EXPECT_EQ(page.error().find("64 MiB"), std::string::npos) << page.error();
  }
}

TEST(DecodePngFailures, AnImageLargerThanTheMemoryLimitIsRefusedFromItsHeader) {
  // 64 MiB of decoded points in the decoder's own layout: one byte a gray point, three a colour one,
  // four with alpha.
  struct Case {
    uint32_t width, height;
    uint8_t color_type;
    bool over;
  };
  // The limit itself is still allowed: 8192 * 8192 gray bytes and 4096 * 4096 * 4 bytes with alpha
  // are both 67108864, exactly 64 MiB. For colour, 4729 * 4729 * 3 is 67090323 and fits, while
  // 4730 * 4730 * 3 is 67118700 and does not.
  for (const Case& c : std::vector<Case>{{8192, 8192, 0, false},
                                         {8193, 8192, 0, true},
                                         {4729, 4729, 2, false},
                                         {4730, 4730, 2, true},
                                         {4096, 4096, 6, false},
                                         {4096, 4097, 6, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " type " +
                 std::to_string(c.color_type));
    auto page = decode_page_png(test::png_without_image_data(c.width, c.height, c.color_type, 8));
    ASSERT_FALSE(page);  // no image data either way
    // Both sides of the limit fail, so the reason tells them apart: the text names the limit just
    // when the declared size is over it.
    EXPECT_EQ(page.error().find("64 MiB") != std::string::npos, c.over) << page.error();
  }
}

// ---- printing on the recording device ----

struct Band {
  // Counted in rows of the decoded page, from the top. This and the next field are in image dots,
  // the two after them in the printer's dots.
  uint32_t first_row;
  int32_t rows;
  int32_t dest_width;
  int32_t dest_height;
};

// The cases are filled by position, so the order of these fields is part of every case below; four
// of the numbers in a row have the same type, and swapping two would still compile.
struct LayoutCase {
  std::string name;
  // True keeps the image at its size at 203 dots an inch, reduces it if it is wider than the paper
  // and cuts what is too tall into bands. False fits the whole image on one page by the smaller
  // ratio: 600 by 600 on 4800 by 6600 has the ratios 8 and 11, so it prints at 4800 by 4800.
  bool at_203_dpi;
  int32_t dpi;
  int32_t horz_res;
  int32_t vert_res;
  uint32_t width;
  uint32_t height;
  std::vector<Band> bands;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class PrintPages : public ::testing::TestWithParam<LayoutCase> {
 protected:
  void SetUp() override {
    // The area is left at zero here, since the test sets it from the case before it prints. The
    // resolution is the same in both directions.
    devices.set_caps("Zebra", platform::DeviceCaps{0, 0, GetParam().dpi, GetParam().dpi});
  }
  FakePrinterDevices devices;
};

// Follows one job call by call. The page is decoded a second time here, to have the rows that each
// band must carry.
TEST_P(PrintPages, CutsTheImageIntoBandsScaledToThePrinter) {
  const LayoutCase& c = GetParam();
  devices.set_printable_area("Zebra", c.horz_res, c.vert_res);
  std::string png = test::row_numbered_png(c.width, c.height);
  auto page = decode_page_png(png);
  ASSERT_TRUE(page);

  auto printed = printing::device::print_raster_pages(
      printing::PageRun{.printer = "Zebra", .pages = {png}, .at_203_dpi = c.at_203_dpi}, devices);
  ASSERT_TRUE(printed) << printed.error();

  std::vector<Call> calls = devices.calls("Zebra");
  // Opening, StartDoc, EndDoc and the release make 4 calls, and each band adds StartPage, Stretch
  // and EndPage: two bands give 10. It must stop the test on failure, because the indexes below
  // count on this number.
  ASSERT_EQ(calls.size(), 4 + 3 * c.bands.size());
  EXPECT_EQ(calls.front().kind, Kind::Opened);
  EXPECT_EQ(calls[1].kind, Kind::StartDoc);
  EXPECT_EQ(calls[1].document_name, "Ventaro");
  size_t stride = platform::dib_row_stride(c.width);
  for (size_t i = 0; i < c.bands.size(); ++i) {
    SCOPED_TRACE("band " + std::to_string(i));
    const Band& band = c.bands[i];
    // Two calls come before the first band, so band i has its StartPage at 2 + 3 * i, its drawing
    // one later and its EndPage two later.
    EXPECT_EQ(calls[2 + 3 * i].kind, Kind::StartPage);
    const Call& stretch = calls[3 + 3 * i];
    ASSERT_EQ(stretch.kind, Kind::Stretch);
    EXPECT_EQ(stretch.stretch.dest_x, 0);
    EXPECT_EQ(stretch.stretch.dest_y, 0);
    EXPECT_EQ(stretch.stretch.dest_width, band.dest_width);
    EXPECT_EQ(stretch.stretch.dest_height, band.dest_height);
    EXPECT_EQ(stretch.stretch.src_x, 0);
    // Zero for every band, not its first row: each drawing is handed bits that already start at
    // the band, as a bitmap just as high as the band.
    EXPECT_EQ(stretch.stretch.src_y, 0);
    EXPECT_EQ(stretch.stretch.src_width, static_cast<int32_t>(c.width));
    EXPECT_EQ(stretch.stretch.src_height, band.rows);
    EXPECT_EQ(stretch.stretch.bitmap_width, static_cast<int32_t>(c.width));
    // A negative height marks a bitmap whose first row is the top one, which is the order the
    // decoder gives. With a positive height the band would print upside down.
    EXPECT_EQ(stretch.stretch.bitmap_height, -band.rows);
    // The band's rows straight from the decoded page, from its first row on.
    ASSERT_EQ(stretch.bits.size(), stride * band.rows);
    // For the label of 800 dots the stride is 2400, so the second band starts 1218 * 2400 =
    // 2923200 bytes into the page.
    const char* rows = reinterpret_cast<const char*>(page->bits.data()) + stride * band.first_row;
    // Compared inside EXPECT_TRUE, so a failure does not print the band's bytes, which can be
    // millions.
    EXPECT_TRUE(stretch.bits == std::string_view(rows, stride * band.rows));
    EXPECT_EQ(calls[4 + 3 * i].kind, Kind::EndPage);
  }
  EXPECT_EQ(calls[calls.size() - 2].kind, Kind::EndDoc);
  EXPECT_EQ(calls.back().kind, Kind::Released);
}

// At 300 dpi a dot of the image covers 300 / 203 dots of the printer. A width of 600 gives 886.7,
// rounded to 887. The 1000 printable rows hold 676.67 image rows, cut down to 676, which print 999
// high; 677 would come to 1000.5 and run past the paper. The 124 rows left give 183. The label of
// 800 on a paper of 400 is halved, and its height of 800 then fits in one band.
INSTANTIATE_TEST_SUITE_P(
    TicketsLabelsAndSheets, PrintPages,
    ::testing::Values(
        LayoutCase{"label_at_203_dpi_in_two_bands",
                   true,
                   203,
                   812,
                   1218,
                   800,
                   1600,
                   {{0, 1218, 800, 1218}, {1218, 382, 800, 382}}},
        LayoutCase{"label_at_300_dpi_enlarged_to_its_size",
                   true,
                   300,
                   1200,
                   1000,
                   600,
                   800,
                   {{0, 676, 887, 999}, {676, 124, 887, 183}}},
        LayoutCase{
            "label_wider_than_the_paper_is_reduced", true, 203, 400, 1218, 800, 1600, {{0, 1600, 400, 800}}},
        LayoutCase{"sheet_fits_at_scale_4", false, 600, 4800, 6600, 1200, 1650, {{0, 1650, 4800, 6600}}},
        LayoutCase{"sheet_fits_at_scale_8", false, 600, 4800, 6600, 600, 600, {{0, 600, 4800, 4800}}},
        LayoutCase{"sheet_taller_than_the_paper_keeps_its_proportions",
                   false,
                   300,
                   2400,
                   3000,
                   1000,
                   2000,
                   {{0, 2000, 1500, 3000}}},
        // Figures below 2 count as 1: an image dot covers 1/203 of a device dot, and a band is 203 rows.
        LayoutCase{"a_device_that_reports_nothing",
                   true,
                   0,
                   0,
                   1,
                   100,
                   500,
                   {{0, 203, 0, 1}, {203, 203, 0, 1}, {406, 94, 0, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(PrintPagesJob, AllPagesGoInOneDocumentInOrder) {
  FakePrinterDevices devices;
  devices.set_caps("Hojas", platform::DeviceCaps{2550, 3300, 300, 300});
  // Two different colours tell the pages apart in the recording. Each image is a single dot, so
  // each makes one page.
  std::string first = test::rgb_png(1, 1, {255, 0, 0});
  std::string second = test::rgb_png(1, 1, {0, 0, 255});
  ASSERT_TRUE(printing::device::print_raster_pages(
      printing::PageRun{.printer = "Hojas", .pages = {first, second}}, devices));
  std::vector<Kind> kinds;
  std::vector<std::string> colours;
  for (const Call& call : devices.calls("Hojas")) {
    // One dot takes three bytes of colour and one of padding; substr leaves the padding out.
    kinds.push_back(call.kind);
    if (call.kind == Kind::Stretch) colours.push_back(call.bits.substr(0, 3));
  }
  // A single StartDoc and EndDoc around both pages: were each page its own document, other jobs
  // could print between them.
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::Opened, Kind::StartDoc, Kind::StartPage, Kind::Stretch, Kind::EndPage,
                               Kind::StartPage, Kind::Stretch, Kind::EndPage, Kind::EndDoc, Kind::Released}));
  // The bits are blue, green, red, so the red first page reads 0, 0, 255.
  EXPECT_EQ(colours, (std::vector<std::string>{bytes({0, 0, 255}), bytes({255, 0, 0})}));
}

TEST(PrintPagesJob, APageThatDoesNotDecodeStopsTheJobBeforeTheDeviceIsMade) {
  FakePrinterDevices devices;
  devices.set_caps("Zebra", platform::DeviceCaps{406, 203, 203, 203});
  std::string good = test::row_numbered_png(8, 8);
  // Taken from the decoder, so the test does not depend on its wording. It is copied into a string
  // because the result it comes from is gone at the end of this statement.
  std::string reason(decode_page_png("not a png").error());
  // The decoder's reason is the same in both languages; the sentence before it is what changes.
  for (bool english : {false, true}) {
    auto printed = printing::device::print_raster_pages(
        printing::PageRun{.printer = "Zebra",
                          .pages = {good, "not a png"},
                          .at_203_dpi = true,
                          .lang = english ? server::Lang::En : server::Lang::Es},
        devices);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), english ? "The printer Zebra did not take the job: " + reason
                                       : "La impresora Zebra no aceptó el trabajo: " + reason);
  }
  // The first page was good, and still there is not even an Opened: decoding the pages comes
  // before opening the printer, so no half of a job comes out.
  EXPECT_TRUE(devices.calls("Zebra").empty());
}

TEST(PrintPagesJob, PagesTooLargeTogetherAreRefusedFromTheirHeadersAlone) {
  // Headers without image data: what a page would take shows before a pixel is decoded, and a file
  // of a few dozen bytes can declare hundreds of megabytes.
  const std::string gray_8192 = test::png_without_image_data(8192, 8192, 0, 8);  // 201 MB prepared
  // One dot a row takes 4 bytes: 2^27 rows take the whole limit.
  const std::string at_the_limit = test::png_without_image_data(1, 1u << 27, 0, 8);
  const std::string one_dot = test::row_numbered_png(1, 1);
  // The reason about the size stays in Spanish for both languages; the sentence before it is
  // translated.
  const std::string too_large_es = "La impresora Zebra no aceptó el trabajo: PNG demasiado grande";
  const std::string too_large_en = "The printer Zebra did not take the job: PNG demasiado grande";
  struct Case {
    std::string name;
    std::vector<std::string> pages;
    bool english;
    bool too_large;
  };
  // The limit is on the sum of the pages: two of 8192 by 8192 take 402653184 bytes and pass, three
  // take 603979776 and do not. A single dot adds 4 bytes, enough to push the page at the limit
  // over it. That page alone passes the sum and is then refused by the decoder, since its 128 MiB
  // of gray points exceed the decoder's own 64 MiB.
  for (const Case& c : std::vector<Case>{
           {"twelve gray pages of 8192 x 8192 dots", std::vector<std::string>(12, gray_8192), false, true},
           {"three of them", std::vector<std::string>(3, gray_8192), true, true},
           {"a last page past the limit", {one_dot, at_the_limit, one_dot}, false, true},
           // Within the limit the pages are decoded, and these fail as the decoder says.
           {"two of them", std::vector<std::string>(2, gray_8192), false, false},
           {"exactly the limit", {at_the_limit}, false, false},
       }) {
    SCOPED_TRACE(c.name);
    FakePrinterDevices devices;
    devices.set_caps("Zebra", platform::DeviceCaps{812, 1218, 203, 203});
    auto printed = printing::device::print_raster_pages(
        printing::PageRun{.printer = "Zebra",
                          .pages = c.pages,
                          .at_203_dpi = true,
                          .lang = c.english ? server::Lang::En : server::Lang::Es},
        devices);
    ASSERT_FALSE(printed);
    if (c.too_large) {
      EXPECT_EQ(printed.error(), c.english ? too_large_en : too_large_es);
    } else {
      // The cases within the limit are sent in Spanish, so comparing with the Spanish text is
      // enough. A new one in English would need the other text here.
      EXPECT_NE(printed.error(), too_large_es);
    }
    // Holds for all the cases: neither a refused size nor a page that fails to decode opens the
    // printer.
    EXPECT_TRUE(devices.calls("Zebra").empty());
  }
}

// Each case lists the calls up to the failure and after it. The failing call is itself recorded,
// and the printer is released whatever step failed.
TEST(PrintPagesJob, DeviceFailuresEndTheJobAndAbortAStartedPage) {
  using Step = FakePrinterDevices::Step;
  struct Case {
    std::string name;
    Step step;
    int nth;
    std::vector<Kind> calls;
  };
  // Two bands: two pages.
  std::string png = test::row_numbered_png(800, 1600);
  // AbortDoc follows a failure of StartPage or EndPage, when a document is open. It does not
  // follow StartDoc, which opened none, nor EndDoc, which was already closing it. The second
  // StartPage belongs to the second band, so the first page has been printed by then and the rest
  // is given up.
  for (const Case& c :
       std::vector<Case>{{"start_doc", Step::StartDoc, 1, {Kind::Opened, Kind::StartDoc, Kind::Released}},
                         {"second start_page",
                          Step::StartPage,
                          2,
                          {Kind::Opened, Kind::StartDoc, Kind::StartPage, Kind::Stretch, Kind::EndPage,
                           Kind::StartPage, Kind::AbortDoc, Kind::Released}},
                         {"first end_page",
                          Step::EndPage,
                          1,
                          {Kind::Opened, Kind::StartDoc, Kind::StartPage, Kind::Stretch, Kind::EndPage,
                           Kind::AbortDoc, Kind::Released}},
                         {"end_doc",
                          Step::EndDoc,
                          1,
                          {Kind::Opened, Kind::StartDoc, Kind::StartPage, Kind::Stretch, Kind::EndPage,
                           Kind::StartPage, Kind::Stretch, Kind::EndPage, Kind::EndDoc, Kind::Released}}}) {
    SCOPED_TRACE(c.name);
    FakePrinterDevices devices;
    devices.set_caps("Zebra", platform::DeviceCaps{812, 1218, 203, 203});
    // The text ends in a line break, as system messages do on Windows; the answer expected below
    // has it trimmed.
    devices.fail("Zebra", c.step, c.nth, "The printer is out of paper.\r\n");
    auto printed = printing::device::print_raster_pages(
        printing::PageRun{.printer = "Zebra", .pages = {png}, .at_203_dpi = true, .lang = server::Lang::En},
        devices);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), "The printer Zebra did not take the job: The printer is out of paper.");
    std::vector<Kind> kinds;
    for (const Call& call : devices.calls("Zebra")) kinds.push_back(call.kind);
    EXPECT_EQ(kinds, c.calls);
  }

  // No printer was set up on this recorder, so opening one by name fails. The language is left out
  // of the run, and the answer comes in Spanish.
  FakePrinterDevices none;
  auto printed = printing::device::print_raster_pages(
      printing::PageRun{.printer = "Nadie", .pages = {png}, .at_203_dpi = true}, none);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), "La impresora Nadie no aceptó el trabajo: no printer named Nadie");
}

}  // namespace

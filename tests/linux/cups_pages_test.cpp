// Page jobs on a real CUPS server: the queue's figures, and pages drawn on a PDF document that
// reaches the printer behind the queue unchanged (its driver passes PDF through), so that the test
// can count and look at them; queues without a driver take no pages.
#include <gtest/gtest.h>

#include <regex>

#include "linux/private_cups.h"
#include "platform/linux/cups_connection.h"
#include "platform/linux/cups_spooler.h"
#include "printing/pages.h"
#include "support/loopback_printer.h"
#include "support/png_writer.h"

namespace {

using platform::DeviceCap;
using test::CupsPrinting;

// Page objects, not the page tree: cairo writes every dictionary in the clear.
size_t pdf_pages(const std::string& pdf) {
  static const std::regex page(R"(/Type\s*/Page[^s])");
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

struct Figures {
  int32_t horz_res, vert_res, dpi_x, dpi_y, physical_width, physical_height;
  bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Figures& f) {
  return os << f.horz_res << " x " << f.vert_res << " of " << f.physical_width << " x " << f.physical_height
            << " at " << f.dpi_x << " x " << f.dpi_y;
}

Figures figures_of(platform::PrinterDevice& device) {
  return Figures{device.device_cap(DeviceCap::HorzRes),       device.device_cap(DeviceCap::VertRes),
                 device.device_cap(DeviceCap::LogicalDpiX),   device.device_cap(DeviceCap::LogicalDpiY),
                 device.device_cap(DeviceCap::PhysicalWidth), device.device_cap(DeviceCap::PhysicalHeight)};
}

// The label driver with a margin of 1/8 inch left and right and 1/4 inch at the top.
std::string label_ppd_with_margins() {
  std::string ppd = test::LABEL_PPD;
  std::string from = R"(*ImageableArea w144h72/2 x 1 in: "0 0 144 72")";
  ppd.replace(ppd.find(from), from.size(), R"(*ImageableArea w144h72/2 x 1 in: "9 0 135 54")");
  return ppd;
}

TEST_F(CupsPrinting, AQueuesFiguresComeFromItsDriverOrAStandIn) {
  add_driver_queue("labelq", label_ppd_with_margins());
  add_raw_queue("rawq", 1);
  platform::CupsPrinterDevices devices(cups->server());

  auto label = devices.open("labelq");
  ASSERT_TRUE(label) << label.error().message;
  // 2 x 1 inch at 203 dpi, less the margins: 1.75 x 0.75 inch printable.
  EXPECT_EQ(figures_of(**label), (Figures{355, 152, 203, 203, 406, 203}));

  // A raw queue reports no paper: US Letter at 300 dpi, the whole sheet printable. Its status
  // still shows no size, as nothing was reported.
  auto raw = devices.open("rawq");
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(figures_of(**raw), (Figures{2550, 3300, 300, 300, 2550, 3300}));
  EXPECT_EQ((*raw)->caps(), platform::DeviceCaps{});
}

// US Letter at 300 dpi.
const std::string LETTER_PPD = test::pdf_ppd(612, 792, 300);

// The PDF drawn back by poppler at that resolution, as a decoded page.
printing::device::DecodedPage rendered(const std::string& pdf, int dpi) {
  test::TempDir dir;
  test::write_text(dir.path() / "page.pdf", pdf);
  pid_t pid = test::spawn({"/usr/bin/pdftoppm", "-r", std::to_string(dpi), "-png", "-singlefile",
                           (dir.path() / "page.pdf").string(), (dir.path() / "page").string()},
                          dir.path() / "pdftoppm.log");
  EXPECT_GT(pid, 0) << "pdftoppm is not installed (Debian's poppler-utils has it)";
  if (pid <= 0) return {};
  EXPECT_EQ(test::wait_for(pid, std::chrono::seconds(60)), 0) << test::read_text(dir.path() / "pdftoppm.log");
  auto page = printing::device::decode_page_png(test::read_text(dir.path() / "page.png"));
  EXPECT_TRUE(page) << page.error();
  return page ? std::move(*page) : printing::device::DecodedPage{};
}

std::vector<int> bgr_at(const printing::device::DecodedPage& page, uint32_t x, uint32_t y) {
  if (x >= page.width || y >= page.height) return {};
  const uint8_t* p = page.bits.data() + platform::dib_row_stride(page.width) * y + 3 * x;
  return std::vector<int>{p[0], p[1], p[2]};
}

// The renderer's colours of an image may be a shade off.
void expect_colour(const printing::device::DecodedPage& page, uint32_t x, uint32_t y, std::vector<int> bgr) {
  SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
  std::vector<int> point = bgr_at(page, x, y);
  ASSERT_EQ(point.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(point[i], bgr[i], 2);
}

TEST_F(CupsPrinting, APageJobReachesThePrinterAsAPdfWithAPageForEachBand) {
  test::LoopbackPrinter printer;
  add_driver_queue("pagesq", LETTER_PPD, printer.port());
  platform::CupsPrinterDevices devices(cups->server());

  // On Letter at 300 dpi a 203-dpi image is enlarged by 300/203 and a band is 2233 rows: the
  // first image takes three pages, the second one.
  printing::PageRun run{.printer = "pagesq",
                        .pages = {test::row_numbered_png(800, 5000), test::row_numbered_png(100, 100)},
                        .at_203_dpi = true};
  auto printed = printing::device::print_raster_pages(run, devices);
  ASSERT_TRUE(printed) << printed.error();

  std::string pdf = printer.received();
  ASSERT_TRUE(pdf.starts_with("%PDF-")) << cups->log();
  EXPECT_EQ(pdf_pages(pdf), 4u);
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);
}

TEST_F(CupsPrinting, ASheetIsDrawnFromThePrintableAreasCornerAtItsScale) {
  test::LoopbackPrinter printer;
  add_driver_queue("sheetq", LETTER_PPD, printer.port());
  platform::CupsPrinterDevices devices(cups->server());
  // Red, green / blue, black: fitted to the sheet's width, 8.5 inches square from the top left.
  std::string png = test::rgb_png(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0});
  auto printed =
      printing::device::print_raster_pages(printing::PageRun{.printer = "sheetq", .pages = {png}}, devices);
  ASSERT_TRUE(printed) << printed.error();
  std::string pdf = printer.received();
  ASSERT_EQ(pdf_pages(pdf), 1u) << cups->log();

  auto page = rendered(pdf, 30);
  ASSERT_EQ(page.width, 255u);
  ASSERT_EQ(page.height, 330u);
  struct Spot {
    uint32_t x, y;
    std::vector<int> bgr;
  };
  for (const Spot& s : std::vector<Spot>{{60, 60, {0, 0, 255}},
                                         {190, 60, {0, 255, 0}},
                                         {60, 190, {255, 0, 0}},
                                         {190, 190, {0, 0, 0}},
                                         {128, 300, {255, 255, 255}}}) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    EXPECT_EQ(bgr_at(page, s.x, s.y), s.bgr);
  }
}

TEST_F(CupsPrinting, AnImageLargerThanThePaperGoesToThePrinterAtThePapersDots) {
  test::LoopbackPrinter printer;
  add_driver_queue("wideq", LETTER_PPD, printer.port());
  platform::CupsPrinterDevices devices(cups->server());
  // 6,000 x 100 dots, red then blue, fitted to the sheet's 2,550 dots across: 2,550 x 43 dots.
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 6000; ++x)
      rgb.insert(rgb.end(), {uint8_t(x < 3000 ? 255 : 0), 0, uint8_t(x < 3000 ? 0 : 255)});
  }
  auto printed = printing::device::print_raster_pages(
      printing::PageRun{.printer = "wideq", .pages = {test::rgb_png(6000, 100, rgb)}}, devices);
  ASSERT_TRUE(printed) << printed.error();
  std::string pdf = printer.received();
  ASSERT_EQ(pdf_pages(pdf), 1u) << cups->log();
  // The image in the document has no more points than the paper has dots.
  EXPECT_NE(pdf.find("/Width 2550"), std::string::npos);
  EXPECT_NE(pdf.find("/Height 43"), std::string::npos);
  EXPECT_EQ(pdf.find("/Width 6000"), std::string::npos);

  auto page = rendered(pdf, 30);
  expect_colour(page, 60, 2, {0, 0, 255});
  expect_colour(page, 190, 2, {255, 0, 0});
  EXPECT_EQ(bgr_at(page, 128, 100), (std::vector<int>{255, 255, 255}));
}

TEST_F(CupsPrinting, ALabelLongerThanOneImageSurfaceIsDrawnWhole) {
  // A roll of labels 2 inches wide and 200 inches long at 203 dpi: a label of 100 x 40,000 dots
  // prints at its size on one page, more rows than cairo puts in one image.
  test::LoopbackPrinter printer;
  add_driver_queue("rollq", test::pdf_ppd(144, 14400, 203), printer.port());
  platform::CupsPrinterDevices devices(cups->server());
  constexpr uint32_t WIDTH = 100, HEIGHT = 40000, BLOCK = 2000;
  // Blocks of 2,000 rows, black and white in turn.
  std::string rows;
  for (uint32_t y = 0; y < HEIGHT; ++y) rows.append(WIDTH, (y / BLOCK) % 2 == 0 ? '\0' : '\xff');
  std::string png =
      test::encode_png(test::PngImage{.width = WIDTH, .height = HEIGHT, .color_type = 0, .rows = rows});
  auto printed = printing::device::print_raster_pages(
      printing::PageRun{.printer = "rollq", .pages = {png}, .at_203_dpi = true}, devices);
  ASSERT_TRUE(printed) << printed.error();
  std::string pdf = printer.received();
  ASSERT_EQ(pdf_pages(pdf), 1u) << cups->log();

  constexpr int DPI = 10;
  auto page = rendered(pdf, DPI);
  ASSERT_EQ(page.width, 20u);
  ASSERT_EQ(page.height, 2000u);
  for (uint32_t b = 0; b < HEIGHT / BLOCK; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    auto y = static_cast<uint32_t>((b * BLOCK + BLOCK / 2) * DPI / 203.0);
    int value = b % 2 == 0 ? 0 : 255;
    expect_colour(page, 2, y, {value, value, value});
  }
  // Beside the label and below it the paper stays white.
  EXPECT_EQ(bgr_at(page, 10, 100), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(bgr_at(page, 2, 1990), (std::vector<int>{255, 255, 255}));
}

TEST_F(CupsPrinting, AQueueWithoutADriverTakesNoPages) {
  test::LoopbackPrinter raw_printer(test::PrinterBehaviour{}, std::chrono::seconds(1));
  add_raw_queue("rawq", raw_printer.port());
  // A driver that takes raw data only, as many label printers' do.
  add_driver_queue("rawonlyq", test::LABEL_PPD, raw_printer.port());
  platform::CupsPrinterDevices devices(cups->server());
  for (const char* queue : {"rawq", "rawonlyq"}) {
    for (bool english : {false, true}) {
      SCOPED_TRACE(std::string(queue) + (english ? " en" : " es"));
      auto printed = printing::device::print_raster_pages(
          printing::PageRun{.printer = queue,
                            .pages = {test::row_numbered_png(100, 100)},
                            .at_203_dpi = true,
                            .lang = english ? server::Lang::En : server::Lang::Es},
          devices);
      ASSERT_FALSE(printed);
      EXPECT_EQ(printed.error(), english ? "The printer " + std::string(queue) +
                                               " did not take the job: the queue has no driver for pages"
                                         : "La impresora " + std::string(queue) +
                                               " no aceptó el trabajo: the queue has no driver for pages");
    }
  }
  // No job was made on either queue, and nothing reached the printer.
  auto http = platform::cups::connect(cups->server());
  ASSERT_TRUE(http) << http.error().message;
  cups_job_t* jobs = nullptr;
  int count = cupsGetJobs2(http->get(), &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(count, jobs);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(raw_printer.received(), "");

  // A raw queue still takes tickets.
  platform::CupsSpooler spooler(cups->server());
  EXPECT_TRUE(spooler.write_raw("rawq", "Ventaro", "\x1b@"));
}

TEST_F(CupsPrinting, AQueueThatIsGoneFailsTheJob) {
  platform::CupsPrinterDevices devices(cups->server());
  auto printed =
      printing::device::print_raster_pages(printing::PageRun{.printer = "nosuch",
                                                             .pages = {test::row_numbered_png(8, 8)},
                                                             .at_203_dpi = true,
                                                             .lang = server::Lang::En},
                                           devices);
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().starts_with("The printer nosuch did not take the job: ")) << printed.error();
}

}  // namespace

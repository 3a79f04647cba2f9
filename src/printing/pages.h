#pragma once
// Page images printed through the printer's driver: PNG files decoded into 24-bit bitmaps and
// stretched onto the device's pages, tickets and labels at their size as 203-dpi images, sheets
// fitted to the printable area. Every call blocks; the jobs run on the runtime's blocking pool.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/printer_device.h"
#include "server/answers.h"

namespace printing {

// What a page task prints.
struct PageRun {
  std::string printer;                      // the system printer's name
  std::vector<std::string> pages;           // each a whole PNG file, at least one, in print order
  bool at_203_dpi = false;                  // tickets and labels; sheets are fitted to the paper
  server::Lang lang = server::Lang::Other;  // of the failure text: English for En, else Spanish
};

}  // namespace printing

namespace printing::device {

// What the decoder may allocate for one page: its chunks and the decoded image.
inline constexpr size_t PNG_MEMORY_LIMIT = size_t{64} << 20;
// What the pages of one job may take once prepared for the device, all together: a small PNG file
// can declare an image of hundreds of megabytes.
inline constexpr size_t PREPARED_PAGES_LIMIT = size_t{512} << 20;
// The resolution the web client draws tickets and labels at.
inline constexpr double IMAGE_DPI = 203.0;

// One page ready for the device: rows top to bottom, each the points left to right as blue, green,
// red, padded with 255 to a multiple of 4 bytes (platform::dib_row_stride).
struct DecodedPage {
  std::vector<uint8_t> bits;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Every colour type and depth, interlaced or not; transparency is laid over white. Else the
// decoder's text, or "PNG demasiado grande" when the image's size cannot even be computed.
common::Result<DecodedPage, std::string> decode_page_png(std::string_view png);

// What the page would take prepared for the device, from its header alone; none when the header
// does not read or the size cannot be computed.
std::optional<size_t> prepared_size(std::string_view png);

// Decodes every page first, then prints them as one document. Nothing on success, else the
// failure text in the job's language; nothing reaches the printer when a page does not decode,
// or when the pages together would take more than PREPARED_PAGES_LIMIT ("PNG demasiado grande",
// found from their headers before any is decoded).
// Each page's file is let go once decoded, and its bitmap once drawn.
common::Result<void, std::string> print_raster_pages(PageRun job, platform::PrinterDevices& devices);

}  // namespace printing::device

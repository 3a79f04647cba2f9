// The body of the page route and the pages it carries: read, base64-decoded and decoded as PNG
// into device bitmaps. An input whose first byte is odd is a PNG file itself, so that the decoder
// is reached without the fuzzer having to write base64 inside JSON.
#include "fuzz_support.h"
#include "platform/printer_device.h"
#include "printing/page_job.h"
#include "printing/pages.h"

namespace {

void decode(std::string_view png) {
  auto page = printing::device::decode_page_png(png);
  if (!page) {
    fuzz::require(!page.error().empty(), "a refused page says why");
    return;
  }
  fuzz::require(page->width > 0 && page->height > 0, "a decoded page has dots");
  fuzz::require(page->bits.size() == size_t{platform::dib_row_stride(page->width)} * page->height,
                "every row is there, padded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::text(data + 1, size - 1);
  if (data[0] % 2 == 1) {
    decode(rest);
    return 0;
  }
  std::optional<printing::PageJob> job = printing::read_page_job(rest);
  if (!job) return 0;
  (void)printing::find_page_role(job->to);
  std::optional<std::vector<std::string>> pages = printing::decode_pages(std::move(job->pages));
  if (!pages) return 0;
  for (const std::string& png : *pages) decode(png);
  return 0;
}

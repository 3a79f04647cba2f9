#pragma once
// Sheets, labels and driver-mode tickets that the web client draws as PNG pages: the body of the
// page route, the printer each role prints on, and the page task.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "printing/jobs.h"
#include "printing/pages.h"
#include "printing/settings.h"

namespace printing {

struct PageJob {
  std::string to;       // the role
  double width_mm = 0;  // read but not used: the images and the printer give the size
  double height_mm = 0;
  std::optional<std::string> pdf;  // read but not used
  std::vector<std::string> pages;  // each a whole PNG file in standard base64
};

// An object in any member order, unknown members skipped, or the array [to, width_mm, height_mm,
// pdf, pages] of three to five values; strict JSON. "pages" may be absent (no pages) but not null.
std::optional<PageJob> read_page_job(std::string_view body);

// Standard base64 with its padding, nothing else, spare bits zero; the empty text is no bytes.
std::optional<std::string> next_decoded_page(std::string_view text);
// Every text decoded, in order; none when one is not base64. The texts are released as they go.
std::optional<std::vector<std::string>> decode_pages(std::vector<std::string> texts);

// Who prints a role's pages, and how.
struct PageRole {
  std::string_view to;
  // The printer chosen for the role, if one is.
  std::optional<std::string> (*printer)(const Settings& settings);
  // The 409 text when none is; it has no English form.
  std::string_view missing;
  bool at_203_dpi;
};

// The role of that exact name; none for any other text.
const PageRole* find_page_role(std::string_view to);

// Starts device::print_raster_pages on the blocking pool.
PrintTask spawn_page_job(const app::AppHandle& app, PageRun run);

}  // namespace printing

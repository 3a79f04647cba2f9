#pragma once
// Pages of device dots drawn on a cairo PDF surface: what a printer device draws before the
// document goes to the queue.
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/printer_device.h"

namespace platform::cairo_pdf {

// The sheet in PDF points, the printable area's top left corner on it, and how many device dots
// make an inch.
struct Paper {
  double width_pt = 0;
  double height_pt = 0;
  double left_pt = 0;
  double top_pt = 0;
  double dpi_x = 0;
  double dpi_y = 0;
};

// Every page of a document has the same paper. Errors are cairo's texts.
class PdfDocument {
 public:
  static common::Result<std::unique_ptr<PdfDocument>> create(const Paper& paper);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void start_page();
  // Outside a page, and for an empty rectangle, nothing is drawn. What cannot be drawn (no memory
  // for the image) fails the page's end.
  void draw(const DibStretch& stretch);
  common::Result<void> end_page();
  // Closes the document and gives its bytes.
  common::Result<std::string> finish();

 private:
  struct Surface;
  explicit PdfDocument(std::unique_ptr<Surface> surface, const Paper& paper);

  std::unique_ptr<Surface> m_surface;
  Paper m_paper;
  bool m_in_page = false;
};

}  // namespace platform::cairo_pdf

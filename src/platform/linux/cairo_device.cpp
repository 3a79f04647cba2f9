#include "platform/linux/cairo_device.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platform::cairo_pdf {

struct PdfDocument::Surface {
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The first drawing of the page that failed, reported when the page ends.
  cairo_status_t failed_drawing = CAIRO_STATUS_SUCCESS;

  ~Surface() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }

  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<Surface*>(closure)->bytes.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }

  // The first error of the drawing or of the surface, which cairo keeps once it happened.
  cairo_status_t status() const {
    cairo_status_t drawing = cairo_status(cr);
    return drawing != CAIRO_STATUS_SUCCESS ? drawing : cairo_surface_status(surface);
  }
};

namespace {

// cairo makes no image surface longer than this on a side, and draws nothing without one.
constexpr int32_t max_image_side = 32767;

common::Error error_of(cairo_status_t status) {
  return common::Error{cairo_status_to_string(status)};
}

struct ImageFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// The source rectangle of the bitmap as an image of cairo's own layout.
std::unique_ptr<cairo_surface_t, ImageFree> source_image(const DibStretch& s) {
  std::unique_ptr<cairo_surface_t, ImageFree> image(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, s.src_width, s.src_height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return image;
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  int out_stride = cairo_image_surface_get_stride(image.get());
  size_t in_stride = dib_row_stride(static_cast<uint32_t>(s.bitmap_width));
  int32_t rows = std::abs(s.bitmap_height);
  for (int32_t y = 0; y < s.src_height; ++y) {
    // Rows run from the top when the height is negative, else from the bottom.
    int32_t row = s.bitmap_height < 0 ? s.src_y + y : rows - 1 - (s.src_y + y);
    const uint8_t* in = s.bits + in_stride * static_cast<size_t>(row) + 3 * static_cast<size_t>(s.src_x);
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(out_stride) * y);
    for (int32_t x = 0; x < s.src_width; ++x, in += 3) {
      out[x] = (uint32_t{in[2]} << 16) | (uint32_t{in[1]} << 8) | in[0];
    }
  }
  cairo_surface_mark_dirty(image.get());
  return image;
}

bool inside_bitmap(const DibStretch& s) {
  int32_t rows = std::abs(s.bitmap_height);
  return s.bits != nullptr && s.src_x >= 0 && s.src_y >= 0 && s.src_width > 0 && s.src_height > 0 &&
         int64_t{s.src_x} + s.src_width <= s.bitmap_width && int64_t{s.src_y} + s.src_height <= rows;
}

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<Surface> surface, const Paper& paper)
    : m_surface(std::move(surface)), m_paper(paper) {}

PdfDocument::~PdfDocument() = default;

common::Result<std::unique_ptr<PdfDocument>> PdfDocument::create(const Paper& paper) {
  auto surface = std::make_unique<Surface>();
  surface->surface =
      cairo_pdf_surface_create_for_stream(&Surface::write, surface.get(), paper.width_pt, paper.height_pt);
  surface->cr = cairo_create(surface->surface);
  if (cairo_status_t status = surface->status(); status != CAIRO_STATUS_SUCCESS) {
    return tl::unexpected(error_of(status));
  }
  return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(surface), paper));
}

void PdfDocument::start_page() {
  m_in_page = true;
}

void PdfDocument::draw(const DibStretch& s) {
  if (!m_in_page || s.dest_width <= 0 || s.dest_height <= 0 || !inside_bitmap(s)) return;
  cairo_t* cr = m_surface->cr;
  cairo_save(cr);
  // Device dots from the printable area's corner, then the bitmap's points onto the rectangle.
  cairo_translate(cr, m_paper.left_pt, m_paper.top_pt);
  cairo_scale(cr, 72.0 / m_paper.dpi_x, 72.0 / m_paper.dpi_y);
  cairo_translate(cr, s.dest_x, s.dest_y);
  cairo_scale(cr, static_cast<double>(s.dest_width) / s.src_width,
              static_cast<double>(s.dest_height) / s.src_height);
  // Images too long for one surface (a label of a few metres, say) are drawn in tiles.
  for (int32_t y = 0; y < s.src_height; y += max_image_side) {
    for (int32_t x = 0; x < s.src_width; x += max_image_side) {
      DibStretch tile = s;
      tile.src_x = s.src_x + x;
      tile.src_y = s.src_y + y;
      tile.src_width = std::min(max_image_side, s.src_width - x);
      tile.src_height = std::min(max_image_side, s.src_height - y);
      auto image = source_image(tile);
      if (cairo_status_t status = cairo_surface_status(image.get()); status != CAIRO_STATUS_SUCCESS) {
        // A page missing part of its image is no printed page.
        if (m_surface->failed_drawing == CAIRO_STATUS_SUCCESS) m_surface->failed_drawing = status;
        continue;
      }
      cairo_set_source_surface(cr, image.get(), x, y);
      // Points stay sharp squares, as barcodes need.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_rectangle(cr, x, y, tile.src_width, tile.src_height);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

common::Result<void> PdfDocument::end_page() {
  m_in_page = false;
  cairo_show_page(m_surface->cr);
  cairo_status_t status = m_surface->status();
  if (status == CAIRO_STATUS_SUCCESS) status = std::exchange(m_surface->failed_drawing, CAIRO_STATUS_SUCCESS);
  if (status != CAIRO_STATUS_SUCCESS) return tl::unexpected(error_of(status));
  return {};
}

common::Result<std::string> PdfDocument::finish() {
  cairo_destroy(m_surface->cr);
  m_surface->cr = nullptr;
  cairo_surface_finish(m_surface->surface);
  if (cairo_status_t status = cairo_surface_status(m_surface->surface); status != CAIRO_STATUS_SUCCESS) {
    return tl::unexpected(error_of(status));
  }
  return std::move(m_surface->bytes);
}

}  // namespace platform::cairo_pdf

#include "platform/linux/cairo_device.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace platform::cairo_pdf {

struct PdfDocument::Surface {
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The first drawing of the page that failed, reported when the page ends.
  cairo_status_t failed_drawing = CAIRO_STATUS_SUCCESS;

  // Destroying an unfinished surface can still call write; bytes is a member and so outlives this
  // body. After finish the context is already null.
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
constexpr int32_t MAX_IMAGE_SIDE = 32767;

common::Error error_of(cairo_status_t status) {
  return common::Error{cairo_status_to_string(status)};
}

struct ImageFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// The points of the source rectangle that reach the paper: no more across or down than the
// rectangle has device dots, so that an image drawn smaller than its size costs what the paper
// does, not what the image does. Each point of the grid takes the source point nearest its centre.
struct Grid {
  int32_t width;
  int32_t height;
};

Grid grid_of(const DibStretch& s) {
  return Grid{std::min(s.src_width, s.dest_width), std::min(s.src_height, s.dest_height)};
}

// The source point under grid point `i` of `count` over `length` source points.
inline int32_t nearest(int32_t i, int32_t count, int32_t length) {
  return static_cast<int32_t>((2 * int64_t{i} + 1) * length / (2 * int64_t{count}));
}

// A tile of the grid, `width` x `height` points from (left, top), as an image of cairo's layout.
std::unique_ptr<cairo_surface_t, ImageFree> tile_image(const DibStretch& s, Grid grid, int32_t left,
                                                       int32_t top, int32_t width, int32_t height) {
  std::unique_ptr<cairo_surface_t, ImageFree> image(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return image;
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  int out_stride = cairo_image_surface_get_stride(image.get());
  size_t in_stride = dib_row_stride(static_cast<uint32_t>(s.bitmap_width));
  int32_t rows = std::abs(s.bitmap_height);
  std::vector<size_t> columns(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    columns[x] = 3 * static_cast<size_t>(s.src_x + nearest(left + x, grid.width, s.src_width));
  }
  for (int32_t y = 0; y < height; ++y) {
    int32_t source_row = s.src_y + nearest(top + y, grid.height, s.src_height);
    // Rows run from the top when the height is negative, else from the bottom.
    int32_t row = s.bitmap_height < 0 ? source_row : rows - 1 - source_row;
    const uint8_t* in = s.bits + in_stride * static_cast<size_t>(row);
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(out_stride) * y);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* point = in + columns[x];
      out[x] = (uint32_t{point[2]} << 16) | (uint32_t{point[1]} << 8) | point[0];
    }
  }
  cairo_surface_mark_dirty(image.get());
  return image;
}

// source_image reads the bits unchecked and draw divides by the source size, so both rely on this
// test. The sums use 64 bits because src_x 2147483647 plus a width of 1 does not fit in 32.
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
  // The stream callback keeps this Surface's address, which stays the same when the unique_ptr is
  // moved into the document.
  surface->surface =
      cairo_pdf_surface_create_for_stream(&Surface::write, surface.get(), paper.width_pt, paper.height_pt);
  // On a failed surface cairo_create gives a context in an error state, so the one status check
  // below covers both calls.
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
  Grid grid = grid_of(s);
  cairo_translate(cr, s.dest_x, s.dest_y);
  cairo_scale(cr, static_cast<double>(s.dest_width) / grid.width,
              static_cast<double>(s.dest_height) / grid.height);
  // Images too long for one surface (a label of a few metres, say) are drawn in tiles.
  for (int32_t y = 0; y < grid.height; y += MAX_IMAGE_SIDE) {
    for (int32_t x = 0; x < grid.width; x += MAX_IMAGE_SIDE) {
      int32_t width = std::min(MAX_IMAGE_SIDE, grid.width - x);
      int32_t height = std::min(MAX_IMAGE_SIDE, grid.height - y);
      auto image = tile_image(s, grid, x, y, width, height);
      if (cairo_status_t status = cairo_surface_status(image.get()); status != CAIRO_STATUS_SUCCESS) {
        // A page missing part of its image is no printed page.
        if (m_surface->failed_drawing == CAIRO_STATUS_SUCCESS) m_surface->failed_drawing = status;
        continue;
      }
      cairo_set_source_surface(cr, image.get(), x, y);
      // Points stay sharp squares, as barcodes need.
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_rectangle(cr, x, y, width, height);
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
  // The context goes first and is set to null so that the destructor does not destroy it again.
  // Finishing the surface writes the rest of the PDF through write, so the bytes are complete only
  // after that.
  cairo_destroy(m_surface->cr);
  m_surface->cr = nullptr;
  cairo_surface_finish(m_surface->surface);
  if (cairo_status_t status = cairo_surface_status(m_surface->surface); status != CAIRO_STATUS_SUCCESS) {
    return tl::unexpected(error_of(status));
  }
  return std::move(m_surface->bytes);
}

}  // namespace platform::cairo_pdf

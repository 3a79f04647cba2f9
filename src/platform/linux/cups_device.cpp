// A queue's device: the paper and resolution the server reports for it, pages drawn on a PDF
// document at that size, and the document sent to the queue as one job when it ends.
#include <cmath>
#include <string_view>

#include "platform/linux/cairo_device.h"
#include "platform/linux/cups_connection.h"
#include "platform/linux/cups_spooler.h"

namespace platform {

namespace {

// What a queue without a driver (a raw queue) is drawn with: US Letter at 300 dots per inch.
constexpr int STANDIN_DPI = 300;
constexpr int LETTER_WIDTH_HMM = 21590;
constexpr int LETTER_LENGTH_HMM = 27940;

// In hundredths of a millimetre, as the server gives them.
int32_t dots(int hmm, int dpi) {
  return static_cast<int32_t>(std::lround(hmm / 2540.0 * dpi));
}
double points(int hmm) {
  return hmm / 2540.0 * 72.0;
}

// What the server reports for a queue. Kept outside the device class: clang 14 cannot construct a
// nested class with member initialisers inside std::optional before the enclosing class ends.
struct Reported {
  int32_t dpi_x = 0;
  int32_t dpi_y = 0;
  std::optional<cups_size_t> size;  // the default media, with its margins
};

class CupsDevice : public PrinterDevice {
 public:
  CupsDevice(cups::Connection http, cups::Dest dest) : m_http(std::move(http)), m_dest(std::move(dest)) {}
  ~CupsDevice() override {
    if (m_info != nullptr) cupsFreeDestInfo(m_info);
  }

  DeviceCaps caps() override {
    const Reported& r = reported();
    DeviceCaps caps;
    if (!r.dpi_x) return caps;
    caps.dpi_x = r.dpi_x;
    caps.dpi_y = r.dpi_y;
    if (r.size) {
      caps.physical_width = dots(r.size->width, r.dpi_x);
      caps.physical_height = dots(r.size->length, r.dpi_y);
    }
    return caps;
  }

  int32_t device_cap(DeviceCap cap) override {
    cups_size_t size = paper_size();
    auto [dpi_x, dpi_y] = resolution();
    switch (cap) {
      case DeviceCap::HorzRes:
        return dots(size.width - size.left - size.right, dpi_x);
      case DeviceCap::VertRes:
        return dots(size.length - size.top - size.bottom, dpi_y);
      case DeviceCap::LogicalDpiX:
        return dpi_x;
      case DeviceCap::LogicalDpiY:
        return dpi_y;
      case DeviceCap::PhysicalWidth:
        return dots(size.width, dpi_x);
      case DeviceCap::PhysicalHeight:
        return dots(size.length, dpi_y);
    }
    return 0;
  }

  common::Result<void> start_doc(const std::string& document_name) override {
    if (!has_page_driver()) return common::fail("the queue has no driver for pages");
    cups_size_t size = paper_size();
    auto [dpi_x, dpi_y] = resolution();
    VENTARO_TRY_ASSIGN(m_document, cairo_pdf::PdfDocument::create(cairo_pdf::Paper{
                                       .width_pt = points(size.width),
                                       .height_pt = points(size.length),
                                       .left_pt = points(size.left),
                                       .top_pt = points(size.top),
                                       .dpi_x = static_cast<double>(dpi_x),
                                       .dpi_y = static_cast<double>(dpi_y),
                                   }));
    m_document_name = document_name;
    return {};
  }

  common::Result<void> start_page() override {
    if (!m_document) return common::fail("no document was started");
    m_document->start_page();
    return {};
  }

  void stretch_dib_bits(const DibStretch& stretch) override {
    if (m_document) m_document->draw(stretch);
  }

  common::Result<void> end_page() override {
    if (!m_document) return common::fail("no document was started");
    return m_document->end_page();
  }

  common::Result<void> end_doc() override {
    if (!m_document) return common::fail("no document was started");
    auto pdf = m_document->finish();
    m_document.reset();
    if (!pdf) return tl::unexpected(pdf.error());
    return cups::submit_document(m_http.get(), m_dest->name, m_document_name, CUPS_FORMAT_PDF, *pdf);
  }

  void abort_doc() override { m_document.reset(); }

 private:
  // Read from the server once, on first use.
  const Reported& reported() {
    if (m_reported) return *m_reported;
    m_reported.emplace();
    if (m_info == nullptr) m_info = cupsCopyDestInfo(m_http.get(), m_dest.get());
    if (m_info == nullptr) return *m_reported;
    read_resolution(*m_reported);
    cups_size_t size{};
    if (cupsGetDestMediaDefault(m_http.get(), m_dest.get(), m_info, 0, &size) && size.width > 0 &&
        size.length > 0) {
      m_reported->size = size;
    }
    return *m_reported;
  }

  void read_resolution(Reported& r) {
    ipp_attribute_t* attr = cupsFindDestDefault(m_http.get(), m_dest.get(), m_info, "printer-resolution");
    if (attr == nullptr)
      attr = cupsFindDestSupported(m_http.get(), m_dest.get(), m_info, "printer-resolution");
    if (attr == nullptr || ippGetValueTag(attr) != IPP_TAG_RESOLUTION) return;
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    int x = ippGetResolution(attr, 0, &y, &units);
    double per_inch = units == IPP_RES_PER_CM ? 2.54 : 1.0;
    if (x <= 0 || y <= 0) return;
    r.dpi_x = static_cast<int32_t>(std::lround(x * per_inch));
    r.dpi_y = static_cast<int32_t>(std::lround(y * per_inch));
  }

  // A queue without a driver hands the document to the printer as it stands, and a label printer
  // behind one would print the PDF's source. Such a queue is the server's raw printer, or one whose
  // driver takes nothing but raw data (the server also lists the untyped format for every queue).
  bool has_page_driver() {
    const char* model = cupsGetOption("printer-make-and-model", m_dest->num_options, m_dest->options);
    if (model != nullptr && std::string_view(model) == "Local Raw Printer") return false;
    reported();
    if (m_info == nullptr) return true;  // the server decides
    ipp_attribute_t* formats = cupsFindDestSupported(m_http.get(), m_dest.get(), m_info, "document-format");
    if (formats == nullptr) return true;
    for (int i = 0; i < ippGetCount(formats); ++i) {
      std::string_view format = ippGetString(formats, i, nullptr);
      if (format != CUPS_FORMAT_RAW && format != "application/octet-stream") return true;
    }
    return false;
  }

  std::pair<int32_t, int32_t> resolution() {
    const Reported& r = reported();
    if (r.dpi_x > 0 && r.dpi_y > 0) return {r.dpi_x, r.dpi_y};
    return {STANDIN_DPI, STANDIN_DPI};
  }

  cups_size_t paper_size() {
    const Reported& r = reported();
    if (r.size) return *r.size;
    cups_size_t letter{};
    letter.width = LETTER_WIDTH_HMM;
    letter.length = LETTER_LENGTH_HMM;
    return letter;
  }

  cups::Connection m_http;
  cups::Dest m_dest;
  cups_dinfo_t* m_info = nullptr;
  std::optional<Reported> m_reported;
  std::unique_ptr<cairo_pdf::PdfDocument> m_document;
  std::string m_document_name;
};

}  // namespace

common::Result<std::unique_ptr<PrinterDevice>> CupsPrinterDevices::open(const std::string& printer) {
  VENTARO_TRY_ASSIGN(auto http, cups::connect(m_server));
  cups::Dest dest(cupsGetNamedDest(http.get(), printer.c_str(), nullptr));
  if (!dest) return common::fail(cupsLastErrorString());
  return std::unique_ptr<PrinterDevice>(std::make_unique<CupsDevice>(std::move(http), std::move(dest)));
}

}  // namespace platform

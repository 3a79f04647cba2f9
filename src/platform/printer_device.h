#pragma once
// A printer's device as its driver describes it, and page documents drawn on it from bitmaps.
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace platform {

// What the driver reports of the paper; a value it does not report is 0.
struct DeviceCaps {
  int32_t physical_width = 0;  // the whole paper, in device dots
  int32_t physical_height = 0;
  int32_t dpi_x = 0;  // device dots per inch across the page
  int32_t dpi_y = 0;  // and down the page

  bool operator==(const DeviceCaps&) const = default;
};

// The figures pages are drawn with. Unlike DeviceCaps they are never left out: a device that
// draws has a paper size and a resolution, its own or a stand-in.
enum class DeviceCap {
  HorzRes,        // width of the printable area, in device dots
  VertRes,        // height of the printable area
  LogicalDpiX,    // dots per inch across the page
  LogicalDpiY,    // and down the page
  PhysicalWidth,  // the whole paper, in device dots
  PhysicalHeight,
};

// A rectangle of a 24-bit bitmap stretched onto the page. The bitmap's rows run from the top; each row is
// its points as blue, green, red, padded to a multiple of 4 bytes. Destination coordinates are
// device dots from the printable area's top left corner; source coordinates are points of the bitmap.
struct DibStretch {
  int32_t dest_x = 0;
  int32_t dest_y = 0;
  int32_t dest_width = 0;
  int32_t dest_height = 0;
  int32_t src_x = 0;
  int32_t src_y = 0;
  int32_t src_width = 0;
  int32_t src_height = 0;
  const uint8_t* bits = nullptr;  // the bitmap's first row
  int32_t bitmap_width = 0;       // points in a row
  int32_t bitmap_height = 0;      // rows; negative: the rows run from the top
};

// The stride of a row of a 24-bit bitmap of that width.
inline constexpr size_t dib_row_stride(uint32_t width) {
  return (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
}

// One device of one printer, alive while the object is; destroying it releases the device.
// A document: start_doc, then pages (start_page, drawing, end_page), then end_doc, or abort_doc
// to drop it. Error messages are the system's own texts.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  virtual DeviceCaps caps() = 0;

  virtual int32_t device_cap(DeviceCap cap) = 0;
  virtual common::Result<void> start_doc(const std::string& document_name) = 0;
  virtual common::Result<void> start_page() = 0;
  // Draws what it can; it reports nothing. The bits are read during the call only.
  virtual void stretch_dib_bits(const DibStretch& stretch) = 0;
  virtual common::Result<void> end_page() = 0;
  // Hands the document to the printer.
  virtual common::Result<void> end_doc() = 0;
  // Drops the document, pages already ended included.
  virtual void abort_doc() = 0;
};

class PrinterDevices {
 public:
  virtual ~PrinterDevices() = default;
  // A device for the printer of that name with its default settings; an error when the system
  // has no such printer or cannot make a device for it.
  virtual common::Result<std::unique_ptr<PrinterDevice>> open(const std::string& printer) = 0;
};

}  // namespace platform

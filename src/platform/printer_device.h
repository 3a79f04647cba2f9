#pragma once
// A printer's device as its driver describes it, for printing page images on it.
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

// One device of one printer, alive while the object is.
class PrinterDevice {
 public:
  virtual ~PrinterDevice() = default;
  virtual DeviceCaps caps() = 0;
};

class PrinterDevices {
 public:
  virtual ~PrinterDevices() = default;
  // A device for the printer of that name with its default settings; an error when the system
  // has no such printer or cannot make a device for it.
  virtual common::Result<std::unique_ptr<PrinterDevice>> open(const std::string& printer) = 0;
};

}  // namespace platform

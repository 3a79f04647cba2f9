#pragma once
// Printer devices in memory: each known printer reports the figures a test gave it.
#include <map>
#include <mutex>
#include <string>

#include "platform/printer_device.h"

namespace platform::testing {

class FakePrinterDevices : public PrinterDevices {
 public:
  common::Result<std::unique_ptr<PrinterDevice>> open(const std::string& printer) override;

  // A printer without figures has no device: open() fails for it.
  void set_caps(const std::string& printer, DeviceCaps caps);

 private:
  std::mutex m_mutex;
  std::map<std::string, DeviceCaps> m_caps;
};

}  // namespace platform::testing

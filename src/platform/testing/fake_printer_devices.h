#pragma once
// Printer devices in memory: each known printer reports the figures a test gave it and records
// every call of the documents drawn on it; a test can make a chosen step fail.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/printer_device.h"

namespace platform::testing {

class FakePrinterDevices : public PrinterDevices {
 public:
  enum class Step { StartDoc, StartPage, EndPage, EndDoc };

  struct Call {
    enum class Kind { Opened, StartDoc, StartPage, Stretch, EndPage, EndDoc, AbortDoc, Released };
    Kind kind = Kind::Opened;
    std::string document_name;  // start_doc
    DibStretch stretch;         // stretch; its bits pointer is not kept
    std::string bits;           // stretch: a copy of the source rows, each a whole row of the bitmap
  };

  common::Result<std::unique_ptr<PrinterDevice>> open(const std::string& printer) override;

  // A printer without figures has no device: open() fails for it. The printable area starts as the
  // whole paper.
  void set_caps(const std::string& printer, DeviceCaps caps);
  void set_printable_area(const std::string& printer, int32_t horz_res, int32_t vert_res);
  // The nth call (from 1) of the step on the printer's devices fails with the message.
  void fail(const std::string& printer, Step step, int nth, std::string message);

  // Every call on the printer's devices, in order.
  std::vector<Call> calls(const std::string& printer) const;

 private:
  struct Printer {
    DeviceCaps caps;
    int32_t horz_res = 0;
    int32_t vert_res = 0;
    std::map<Step, std::pair<int, std::string>> failures;  // step -> (calls left before it, message)
    std::vector<Call> calls;
  };
  struct Shared {
    std::mutex mutex;
    std::map<std::string, Printer> printers;
  };
  class Device;

  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

}  // namespace platform::testing

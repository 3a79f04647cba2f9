#include "platform/testing/fake_printer_devices.h"

namespace platform::testing {

namespace {
class FakeDevice : public PrinterDevice {
 public:
  explicit FakeDevice(DeviceCaps caps) : m_caps(caps) {}
  DeviceCaps caps() override { return m_caps; }

 private:
  DeviceCaps m_caps;
};
}  // namespace

common::Result<std::unique_ptr<PrinterDevice>> FakePrinterDevices::open(const std::string& printer) {
  std::lock_guard lock(m_mutex);
  auto it = m_caps.find(printer);
  if (it == m_caps.end()) return common::fail("no printer named " + printer);
  return std::unique_ptr<PrinterDevice>(std::make_unique<FakeDevice>(it->second));
}

void FakePrinterDevices::set_caps(const std::string& printer, DeviceCaps caps) {
  std::lock_guard lock(m_mutex);
  m_caps[printer] = caps;
}

}  // namespace platform::testing

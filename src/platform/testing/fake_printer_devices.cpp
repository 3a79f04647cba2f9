/*
 * Plays printers for tests: a test sets up a printer, the code under test opens devices on it, and
 * the test reads the recorded calls back. Devices and factory share one state through a
 * shared_ptr, so a device may outlive the factory. One mutex guards that state, and printers are
 * never removed, so an open device can find its own by name at any time. The order of document
 * calls is recorded, not enforced.
 */
#include "platform/testing/fake_printer_devices.h"

#include <cstdlib>

namespace platform::testing {

class FakePrinterDevices::Device : public PrinterDevice {
 public:
  Device(std::shared_ptr<Shared> shared, std::string printer)
      : m_shared(std::move(shared)), m_printer(std::move(printer)) {
    record(Call{.kind = Call::Kind::Opened});
  }
  // Recorded on destruction, so a test can see whether and when the owner let the device go.
  ~Device() override { record(Call{.kind = Call::Kind::Released}); }

  DeviceCaps caps() override {
    std::lock_guard lock(m_shared->mutex);
    return printer().caps;
  }

  int32_t device_cap(DeviceCap cap) override {
    std::lock_guard lock(m_shared->mutex);
    const Printer& p = printer();
    switch (cap) {
      case DeviceCap::HorzRes:
        return p.horz_res;
      case DeviceCap::VertRes:
        return p.vert_res;
      case DeviceCap::LogicalDpiX:
        return p.caps.dpi_x;
      case DeviceCap::LogicalDpiY:
        return p.caps.dpi_y;
      case DeviceCap::PhysicalWidth:
        return p.caps.physical_width;
      case DeviceCap::PhysicalHeight:
        return p.caps.physical_height;
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new one is not handled.
    return 0;
  }

  common::Result<void> start_doc(const std::string& document_name) override {
    return step(Step::StartDoc, Call{.kind = Call::Kind::StartDoc, .document_name = document_name});
  }
  common::Result<void> start_page() override {
    return step(Step::StartPage, Call{.kind = Call::Kind::StartPage});
  }
  common::Result<void> end_page() override { return step(Step::EndPage, Call{.kind = Call::Kind::EndPage}); }
  common::Result<void> end_doc() override { return step(Step::EndDoc, Call{.kind = Call::Kind::EndDoc}); }
  void abort_doc() override { record(Call{.kind = Call::Kind::AbortDoc}); }

  void stretch_dib_bits(const DibStretch& stretch) override {
    Call call{.kind = Call::Kind::Stretch, .stretch = stretch};
    // The caller's rows are readable only during the call, so the pointer is dropped and the rows
    // are copied below.
    call.stretch.bits = nullptr;
    int32_t rows = std::abs(stretch.bitmap_height);
    // Rows are copied only if they lie inside the bitmap; otherwise the call is still recorded,
    // with empty bits. The height may be negative, hence the absolute value above.
    if (stretch.bits != nullptr && stretch.bitmap_width > 0 && stretch.src_y >= 0 && stretch.src_height > 0 &&
        stretch.src_y + stretch.src_height <= rows) {
      size_t stride = dib_row_stride(static_cast<uint32_t>(stretch.bitmap_width));
      // Whole rows are taken, whatever src_x and src_width say. A width of 5 has a stride of 16,
      // so src_y 2 and src_height 3 copy 48 bytes from offset 32.
      const auto* first =
          reinterpret_cast<const char*>(stretch.bits) + stride * static_cast<size_t>(stretch.src_y);
      call.bits.assign(first, stride * static_cast<size_t>(stretch.src_height));
    }
    record(std::move(call));
  }

 private:
  // The caller must hold the mutex, as the reference points into the shared map.
  Printer& printer() { return m_shared->printers.at(m_printer); }

  void record(Call call) {
    std::lock_guard lock(m_shared->mutex);
    printer().calls.push_back(std::move(call));
  }

  // The call is recorded before the failure is looked up, so a failed step appears in the list
  // too.
  common::Result<void> step(Step which, Call call) {
    std::lock_guard lock(m_shared->mutex);
    Printer& p = printer();
    p.calls.push_back(std::move(call));
    auto failure = p.failures.find(which);
    if (failure == p.failures.end()) return {};
    // Counts down to the chosen call: with nth 2 the first call leaves 1 and succeeds, the second
    // leaves 0 and fails. The entry is then erased, so later calls succeed again.
    if (--failure->second.first > 0) return {};
    std::string message = std::move(failure->second.second);
    p.failures.erase(failure);
    return common::fail(std::move(message));
  }

  std::shared_ptr<Shared> m_shared;
  std::string m_printer;
};

common::Result<std::unique_ptr<PrinterDevice>> FakePrinterDevices::open(const std::string& printer) {
  {
    // The inner block releases the mutex before the device is made: its constructor records a call
    // and locks the same mutex, which would deadlock.
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->printers.contains(printer)) return common::fail("no printer named " + printer);
  }
  return std::unique_ptr<PrinterDevice>(std::make_unique<Device>(m_shared, printer));
}

void FakePrinterDevices::set_caps(const std::string& printer, DeviceCaps caps) {
  std::lock_guard lock(m_shared->mutex);
  bool known = m_shared->printers.contains(printer);
  Printer& p = m_shared->printers[printer];
  p.caps = caps;
  // Later calls keep the printable area. A printer first created by set_printable_area or fail
  // also counts as known here.
  if (!known) {
    p.horz_res = caps.physical_width;
    p.vert_res = caps.physical_height;
  }
}

void FakePrinterDevices::set_printable_area(const std::string& printer, int32_t horz_res, int32_t vert_res) {
  std::lock_guard lock(m_shared->mutex);
  Printer& p = m_shared->printers[printer];
  p.horz_res = horz_res;
  p.vert_res = vert_res;
}

// A step holds one pending failure; a second call replaces both its count and its message.
void FakePrinterDevices::fail(const std::string& printer, Step step, int nth, std::string message) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->printers[printer].failures[step] = {nth, std::move(message)};
}

// Returns a copy, which later calls do not change; an unknown printer gives an empty list.
std::vector<FakePrinterDevices::Call> FakePrinterDevices::calls(const std::string& printer) const {
  std::lock_guard lock(m_shared->mutex);
  auto it = m_shared->printers.find(printer);
  if (it == m_shared->printers.end()) return {};
  return it->second.calls;
}

}  // namespace platform::testing

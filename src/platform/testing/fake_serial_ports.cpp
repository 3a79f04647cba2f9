/*
 * Keeps serial ports in memory: written bytes wait in pending until a flush moves them to flushed,
 * the part a test can read. A FakePort has only a reference to its owner and a name, so the
 * FakeSerialPorts must outlive the ports it opened. State is kept by name under one mutex and
 * survives closing a port.
 */
#include "platform/testing/fake_serial_ports.h"

namespace platform::testing {

class FakePort : public SerialPort {
 public:
  FakePort(FakeSerialPorts& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

  common::Result<void> write(std::string_view data, std::chrono::milliseconds) override {
    std::lock_guard lock(m_owner.m_mutex);
    // Looked up on each write, so fail_write also reaches ports already open. A failed write adds
    // nothing to pending.
    if (auto it = m_owner.m_write_errors.find(m_name); it != m_owner.m_write_errors.end()) {
      return common::fail(it->second);
    }
    m_owner.m_opened[m_name].pending.append(data);
    return {};
  }

  common::Result<void> flush(std::chrono::milliseconds) override {
    std::lock_guard lock(m_owner.m_mutex);
    auto& port = m_owner.m_opened[m_name];
    // The exchange empties pending, so no byte counts twice: write "ab", flush, write "c", flush
    // gives "abc".
    port.flushed += std::exchange(port.pending, {});
    return {};
  }

 private:
  FakeSerialPorts& m_owner;
  std::string m_name;
};

common::Result<std::vector<SerialPortInfo>> FakeSerialPorts::list() {
  std::lock_guard lock(m_mutex);
  if (m_listing_error) return common::fail(*m_listing_error);
  return m_ports;
}

common::Result<std::unique_ptr<SerialPort>> FakeSerialPorts::open(const std::string& name, uint32_t baud) {
  std::lock_guard lock(m_mutex);
  // Checked before the entry is made, so a port whose opens were all refused has no baud.
  if (auto it = m_open_errors.find(name); it != m_open_errors.end()) return common::fail(it->second);
  // Opening again replaces the speed but keeps the bytes of earlier openings.
  m_opened[name].baud = baud;
  return std::unique_ptr<SerialPort>(std::make_unique<FakePort>(*this, name));
}

void FakeSerialPorts::set_ports(std::vector<SerialPortInfo> ports) {
  std::lock_guard lock(m_mutex);
  m_ports = std::move(ports);
}

void FakeSerialPorts::fail_listing(std::optional<std::string> message) {
  std::lock_guard lock(m_mutex);
  m_listing_error = std::move(message);
}

// There is no way to clear this error; another call for the name replaces the message.
void FakeSerialPorts::fail_open(const std::string& name, std::string message) {
  std::lock_guard lock(m_mutex);
  m_open_errors[name] = std::move(message);
}

void FakeSerialPorts::fail_write(const std::string& name, std::string message) {
  std::lock_guard lock(m_mutex);
  m_write_errors[name] = std::move(message);
}

// Bytes still pending are left out; a port never opened gives an empty string.
std::string FakeSerialPorts::flushed(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_opened.find(name);
  return it == m_opened.end() ? std::string() : it->second.flushed;
}

std::optional<uint32_t> FakeSerialPorts::baud(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_opened.find(name);
  if (it == m_opened.end()) return std::nullopt;
  return it->second.baud;
}

}  // namespace platform::testing

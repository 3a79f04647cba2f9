#pragma once
// Serial ports in memory: the list a test sets, and what was written to each port.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_ports.h"

namespace platform::testing {

class FakeSerialPorts : public SerialPorts {
 public:
  common::Result<std::vector<SerialPortInfo>> list() override;
  common::Result<std::unique_ptr<SerialPort>> open(const std::string& name, uint32_t baud) override;

  void set_ports(std::vector<SerialPortInfo> ports);
  // Listing fails with the message until cleared (nullopt).
  void fail_listing(std::optional<std::string> message);
  // Opening (or writing to) a port of that name fails with the message.
  void fail_open(const std::string& name, std::string message);
  void fail_write(const std::string& name, std::string message);

  // The bytes written and flushed to the port, and the speed it was last opened at.
  std::string flushed(const std::string& name) const;
  std::optional<uint32_t> baud(const std::string& name) const;

 private:
  friend class FakePort;
  struct Port {
    uint32_t baud = 0;
    std::string pending;
    std::string flushed;
  };
  mutable std::mutex m_mutex;
  std::vector<SerialPortInfo> m_ports;
  std::optional<std::string> m_listing_error;
  std::map<std::string, std::string> m_open_errors;
  std::map<std::string, std::string> m_write_errors;
  std::map<std::string, Port> m_opened;
};

}  // namespace platform::testing

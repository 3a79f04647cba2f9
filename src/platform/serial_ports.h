#pragma once
// Serial ports: the list with what the system knows of each, and writing to one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

enum class SerialTransport { Native, Usb, Bluetooth, Unknown };

struct SerialPortInfo {
  std::string name;  // what open() takes
  SerialTransport transport = SerialTransport::Unknown;
  // USB adapters only, when the system has the texts.
  std::optional<std::string> usb_product;
  std::optional<std::string> usb_manufacturer;

  bool operator==(const SerialPortInfo&) const = default;
};

// An open port; closed when destroyed. Error messages describe the failed operation.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Writes every byte or fails; gives up when the port takes no byte for `timeout`.
  virtual common::Result<void> write(std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Waits until the written bytes have left the port; gives up when the port sends nothing more
  // for `stall`.
  virtual common::Result<void> flush(std::chrono::milliseconds stall) = 0;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  virtual common::Result<std::vector<SerialPortInfo>> list() = 0;
  // Opens an existing port by name, for this process alone, at `baud` with 8 data bits, no parity,
  // 1 stop bit and no flow control.
  virtual common::Result<std::unique_ptr<SerialPort>> open(const std::string& name, uint32_t baud) = 0;
};

}  // namespace platform

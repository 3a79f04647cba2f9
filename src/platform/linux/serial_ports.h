#pragma once
// Serial ports on Linux: listed by libserialport, opened as terminal devices. libserialport opens
// only devices that the kernel lists under /sys/class/tty, which leaves out pseudo-terminals (the
// ports of virtual and forwarded printers), so opening and writing go through termios directly.
#include "platform/serial_ports.h"

namespace platform {

class LinuxSerialPorts : public SerialPorts {
 public:
  common::Result<std::vector<SerialPortInfo>> list() override;
  // The name is the device's path, opened as it stands.
  common::Result<std::unique_ptr<SerialPort>> open(const std::string& name, uint32_t baud) override;
};

}  // namespace platform

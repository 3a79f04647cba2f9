#pragma once
// Serial ports on Linux: listed by libserialport, opened as terminal devices. libserialport opens
// only devices that the kernel lists under /sys/class/tty, which leaves out pseudo-terminals (the
// ports of virtual and forwarded printers), so opening and writing go through termios directly.
#include <functional>

#include "platform/serial_ports.h"

namespace platform {

class LinuxSerialPorts : public SerialPorts {
 public:
  // How many written bytes an open port still holds. The system's count (TIOCOUTQ) unless told
  // otherwise: a pseudo-terminal keeps none of its own, so a test counts what its other end has
  // not read yet.
  using QueuedBytes = std::function<common::Result<int>(int fd)>;
  explicit LinuxSerialPorts(QueuedBytes queued = {});

  common::Result<std::vector<SerialPortInfo>> list() override;
  // The name is the device's path, opened as it stands.
  common::Result<std::unique_ptr<SerialPort>> open(const std::string& name, uint32_t baud) override;

 private:
  QueuedBytes m_queued;
};

}  // namespace platform

#include "platform/linux/serial_ports.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// Copies the text, since libserialport's strings die with the port list; null becomes none.
std::optional<std::string> text_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

SerialTransport transport_of(sp_transport transport) {
  switch (transport) {
    case SP_TRANSPORT_NATIVE:
      return SerialTransport::Native;
    case SP_TRANSPORT_USB:
      return SerialTransport::Usb;
    case SP_TRANSPORT_BLUETOOTH:
      return SerialTransport::Bluetooth;
  }
  return SerialTransport::Unknown;
}

std::string last_error() {
  return std::strerror(errno);
}

// Linux's B constants are codes, not the rates themselves, so a rate cannot be passed on as a
// number. 9600 gives B9600, while 250000 has no case here and gives none, which makes open fail
// before it touches the device.
std::optional<speed_t> speed_of(uint32_t baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return std::nullopt;
  }
}

common::Result<int> output_queue(int fd) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return common::fail(last_error());
  return queued;
}

// Lets other openers in again, then closes: the exclusive flag belongs to the terminal, not to this
// descriptor, and stays while anything else holds the terminal open (the other end of a
// forwarded port, say).
void release(int fd) {
  (void)::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

class TerminalPort : public SerialPort {
 public:
  TerminalPort(int fd, LinuxSerialPorts::QueuedBytes queued) : m_fd(fd), m_queued(std::move(queued)) {}
  ~TerminalPort() override {
    // What a failed job leaves queued is dropped, or the close would wait for it to be sent.
    if (m_abandoned) (void)::tcflush(m_fd, TCOFLUSH);
    release(m_fd);
  }

  common::Result<void> write(std::string_view data, std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
      ssize_t n = ::write(m_fd, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        deadline = std::chrono::steady_clock::now() + timeout;  // the port is moving
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return abandon(last_error());
      // The port's buffer is full: wait until it takes more, within the time-out.
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return abandon("the write timed out");
      pollfd p{m_fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return abandon(last_error());
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return abandon("the port was closed");
    }
    return {};
  }

  // The queue is watched rather than waited for (tcdrain has no limit): an adapter that stops
  // sending would hold the job for ever. The close waits for the device's own buffer.
  common::Result<void> flush(std::chrono::milliseconds stall) override {
    auto deadline = std::chrono::steady_clock::now() + stall;
    int outstanding = INT_MAX;
    auto wait = std::chrono::milliseconds(1);
    while (true) {
      auto queued = m_queued(m_fd);
      if (!queued) return abandon(queued.error().message);
      if (*queued == 0) return {};
      auto now = std::chrono::steady_clock::now();
      if (*queued < outstanding) {
        outstanding = *queued;
        deadline = now + stall;
      } else if (now >= deadline) {
        return abandon("the flush timed out");
      }
      std::this_thread::sleep_for(wait);
      wait = std::min(wait * 2, std::chrono::milliseconds(50));
    }
  }

 private:
  common::Result<void> abandon(std::string message) {
    m_abandoned = true;
    return common::fail(std::move(message));
  }

  int m_fd;
  LinuxSerialPorts::QueuedBytes m_queued;
  bool m_abandoned = false;
};

}  // namespace

LinuxSerialPorts::LinuxSerialPorts(QueuedBytes queued)
    : m_queued(queued ? std::move(queued) : QueuedBytes(output_queue)) {}

common::Result<std::vector<SerialPortInfo>> LinuxSerialPorts::list() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "the serial ports could not be listed";
    sp_free_error_message(message);
    return common::fail(text);
  }
  std::vector<SerialPortInfo> out;
  for (sp_port** p = ports; *p != nullptr; ++p) {
    SerialPortInfo info{.name = sp_get_port_name(*p), .transport = transport_of(sp_get_port_transport(*p))};
    if (info.transport == SerialTransport::Usb) {
      info.usb_product = text_of(sp_get_port_usb_product(*p));
      info.usb_manufacturer = text_of(sp_get_port_usb_manufacturer(*p));
    }
    out.push_back(std::move(info));
  }
  sp_free_port_list(ports);
  return out;
}

common::Result<std::unique_ptr<SerialPort>> LinuxSerialPorts::open(const std::string& name, uint32_t baud) {
  std::optional<speed_t> speed = speed_of(baud);
  if (!speed) return common::fail("unsupported baud rate " + std::to_string(baud));
  // Not blocking: opening must not wait for the modem's carrier, and writes wait with a limit.
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return common::fail(last_error());
  auto fail = [fd](std::string message) -> common::Result<std::unique_ptr<SerialPort>> {
    release(fd);
    return common::fail(std::move(message));
  };
  // Not shared: further opens by other programs are refused while it is open.
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(last_error());
  termios tty{};
  if (::tcgetattr(fd, &tty) != 0) return fail(last_error());
  ::cfmakeraw(&tty);  // bytes pass unchanged, 8 data bits, no parity
  tty.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB);
  tty.c_cflag |= CS8 | CLOCAL | CREAD;
  tty.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (::cfsetispeed(&tty, *speed) != 0 || ::cfsetospeed(&tty, *speed) != 0) return fail(last_error());
  if (::tcsetattr(fd, TCSANOW, &tty) != 0) return fail(last_error());
  return std::unique_ptr<SerialPort>(std::make_unique<TerminalPort>(fd, m_queued));
}

}  // namespace platform

#include "printing/delivery.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <thread>

#include "common/text.h"

namespace printing::device {

namespace {

using Outcome = common::Result<void, std::string>;

Outcome failure(std::string text) {
  return tl::unexpected(std::move(text));
}

// What a library or the system says, without trailing white space.
std::string error_text(std::string_view message) {
  while (!message.empty() && common::is_ascii_space(message.back())) message.remove_suffix(1);
  return std::string(message);
}

// ---- network ----

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

class Socket {
 public:
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

bool set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Connects within the limit: started without blocking, then waited for until writable.
bool connect_within(int fd, const addrinfo& address, std::chrono::milliseconds limit) {
  if (!set_blocking(fd, false)) return false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  return set_blocking(fd, true);
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    size_t chunk = std::min<size_t>(data.size(), INT_MAX);
    ssize_t sent = ::send(fd, data.data(), chunk, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;  // an error, the send time-out, or nothing accepted
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Ends the sending side and waits until the printer has acknowledged every byte, reading and
// dropping what it sends meanwhile (many ticket printers send status bytes of their own). Closing
// with a byte unread would answer the printer with a reset, and a reset throws away whatever the
// printer has not taken yet. It does not wait for the printer to close its side: once everything
// is acknowledged and nothing waits to be read, the close is an orderly end. False when the printer
// reset the connection, or acknowledged nothing more for `stall`.
bool finish_sending(int fd, std::chrono::milliseconds stall) {
  (void)::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + stall;
  int outstanding = INT_MAX;
  bool printer_closed = false;
  auto wait = std::chrono::milliseconds(1);
  char buffer[4096];
  while (true) {
    int unacknowledged = 0;
    // Without the figure nothing better can be done than closing as before.
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return true;
    while (!printer_closed) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) {
        printer_closed = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else if (errno != EINTR) {
        return false;  // reset
      }
    }
    // The figure counts our end-of-stream as well: zero means the printer has it all.
    if (unacknowledged == 0) return true;
    auto now = std::chrono::steady_clock::now();
    if (unacknowledged < outstanding) {
      outstanding = unacknowledged;
      deadline = now + stall;
    } else if (now >= deadline) {
      return false;
    }
    // Acknowledgements wake no poll: look again after a short wait, longer as it goes on.
    if (printer_closed) {
      std::this_thread::sleep_for(wait);
    } else {
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(wait.count()));
    }
    wait = std::min(wait * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string refused_text(const std::string& name, std::string_view err, server::Lang lang) {
  std::string reason = error_text(err);
  return lang == server::Lang::En ? "The printer " + name + " did not take the job: " + reason
                                  : "La impresora " + name + " no aceptó el trabajo: " + reason;
}

Outcome send_to_spooler(platform::Spooler& spooler, const std::string& name, std::string_view data,
                        server::Lang lang) {
  auto written = spooler.write_raw(name, DOCUMENT_NAME, data);
  if (written) return {};
  return failure(refused_text(name, written.error().message, lang));
}

Outcome send_to_network(const std::string& host, uint16_t port, std::string_view data, server::Lang lang) {
  const bool english = lang == server::Lang::En;
  const std::string addr = host + ":" + std::to_string(port);
  auto not_found = [&] {
    return failure(english ? "The printer " + addr + " was not found. Check its IP address."
                           : "No se encontró la impresora " + addr + ". Revisa la dirección IP.");
  };
  auto no_answer = [&] {
    return failure(
        english ? "The printer did not answer at " + addr + ". Check that it is on and on the same network."
                : "La impresora no respondió en " + addr + ". Revisa que esté encendida y en la misma red.");
  };
  auto dropped = [&] {
    return failure(english ? "The connection to the printer at " + addr + " dropped while printing."
                           : "Se cortó la conexión con la impresora en " + addr + " mientras imprimía.");
  };

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string name(trim_white_space(host));
  if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return not_found();
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  const addrinfo& first = *list;

  Socket socket(::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol));
  if (socket.fd() < 0 || !connect_within(socket.fd(), first, CONNECT_LIMIT)) return no_answer();

  timeval timeout{};
  timeout.tv_sec = SEND_TIMEOUT.count() / 1000;
  timeout.tv_usec = (SEND_TIMEOUT.count() % 1000) * 1000;
  (void)setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  if (!send_all(socket.fd(), data) || !finish_sending(socket.fd(), SEND_TIMEOUT)) return dropped();
  return {};
}

Outcome send_to_serial(platform::SerialPorts& ports, const std::string& path, uint32_t baud,
                       std::string_view data, server::Lang lang, std::chrono::milliseconds stall) {
  const bool english = lang == server::Lang::En;
  auto port = ports.open(path, baud);
  if (!port) {
    std::string err = error_text(port.error().message);
    return failure(english ? "The port " + path + " could not be opened: " + err +
                                 ". Check that the printer is on and paired."
                           : "No se pudo abrir el puerto " + path + ": " + err +
                                 ". Revisa que la impresora esté encendida y emparejada.");
  }
  auto written = (*port)->write(data, stall);
  if (written) written = (*port)->flush(stall);
  if (!written) {
    std::string err = error_text(written.error().message);
    return failure(english ? "Could not write to the port " + path + ": " + err + "."
                           : "No se pudo escribir en el puerto " + path + ": " + err + ".");
  }
  return {};
}

Outcome send_raw(const RawJob& job, platform::Spooler& spooler, platform::SerialPorts& serial_ports) {
  return std::visit(
      [&](const auto& target) -> Outcome {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, Target::System>) {
          return send_to_spooler(spooler, target.name, job.data, job.lang);
        } else if constexpr (std::is_same_v<T, Target::Network>) {
          return send_to_network(target.host, target.port, job.data, job.lang);
        } else {
          return send_to_serial(serial_ports, target.path, target.baud, job.data, job.lang);
        }
      },
      job.target.value);
}

}  // namespace printing::device

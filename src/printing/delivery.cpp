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
#include <optional>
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

// Owns one descriptor and closes it on every return path. It accepts the -1 of a failed socket()
// call, which the destructor skips; copying is deleted because two owners would close the same
// descriptor twice.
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
  // The current flags are read first so that only O_NONBLOCK changes and the others survive.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Connects within the limit: started without blocking, then waited for until writable.
bool connect_within(int fd, const addrinfo& address, std::chrono::milliseconds limit) {
  if (!set_blocking(fd, false)) return false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    // Both codes mean that the connection attempt goes on in the background, so its result is
    // awaited below; any other code is final.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      // The remaining time is worked out anew in each round, so signals cannot stretch the limit:
      // with 5000 ms and an interruption after 1200 ms, the next poll waits at most 3800 ms.
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      break;
    }
    // A socket also becomes writable when the connection attempt fails, so SO_ERROR must be read
    // to tell success from, say, a refused connection.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  // Blocking mode has to return before sending: send_all() treats a full send buffer as failure,
  // and SO_SNDTIMEO has an effect only on blocking calls.
  return set_blocking(fd, true);
}

// What the printer has not acknowledged yet, our end of the stream included; none where the system
// does not tell.
std::optional<int> unacknowledged(int fd) {
  int count = 0;
  if (::ioctl(fd, SIOCOUTQ, &count) != 0) return std::nullopt;
  return count;
}

// One stream on a connected socket, sent whole and then ended. The job gives up when the printer
// has made no progress for the stall bound, counted over the sending and the final wait together:
// progress is the socket taking more bytes or the printer acknowledging more of them. What the
// printer sends meanwhile is read and dropped (many ticket printers send status bytes of their
// own): closing with a byte unread would answer the printer with a reset, and a reset throws away
// whatever it has not taken yet. Once everything is acknowledged and nothing waits to be read, the
// close is an orderly end, so there is no waiting for the printer to close its side.
class Delivery {
 public:
  Delivery(int fd, std::string_view data, std::chrono::milliseconds stall)
      : m_fd(fd), m_left(data), m_stall(stall), m_last_progress(Clock::now()) {}

  // False when the printer reset the connection or made no progress for the bound.
  bool run() {
    while (true) {
      if (!send_some() || !drop_incoming()) return false;
      auto outstanding = unacknowledged(m_fd);
      // Without the figure nothing better can be done than closing once everything is handed over.
      if (m_ended && (!outstanding || *outstanding == 0)) return true;
      if (outstanding) note_acknowledged(*outstanding);
      auto left = m_last_progress + m_stall - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      wait(left);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Hands the socket what it takes without waiting, then ends the sending side.
  bool send_some() {
    while (!m_left.empty()) {
      size_t chunk = std::min<size_t>(m_left.size(), INT_MAX);
      ssize_t sent = ::send(m_fd, m_left.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (sent <= 0) return false;  // an error, or nothing accepted
      m_left.remove_prefix(static_cast<size_t>(sent));
      m_handed += static_cast<uint64_t>(sent);
      m_last_progress = Clock::now();
    }
    if (!m_ended) (void)::shutdown(m_fd, SHUT_WR);
    m_ended = true;
    return true;
  }

  // Reads what the printer sent, a bounded amount each round. False on a reset.
  bool drop_incoming() {
    char buffer[16384];
    for (int round = 0; round < 16 && !m_printer_closed; ++round) {
      ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) m_printer_closed = true;
      if (n >= 0) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno != EINTR) return false;
    }
    return true;
  }

  // Handed minus outstanding only grows (the end of the stream counts one more while it is
  // outstanding, which never reads as progress).
  void note_acknowledged(int outstanding) {
    uint64_t count = static_cast<uint64_t>(outstanding);
    uint64_t acknowledged = m_handed > count ? m_handed - count : 0;
    if (acknowledged <= m_acknowledged) return;
    m_acknowledged = acknowledged;
    m_last_progress = Clock::now();
  }

  // Until the socket takes more or the printer sends, within `left`. Acknowledgements wake no
  // poll: the wait is short, longer as it goes on.
  void wait(Clock::duration left) {
    auto span = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(m_wait, left));
    short events = static_cast<short>((m_left.empty() ? 0 : POLLOUT) | (m_printer_closed ? 0 : POLLIN));
    if (events == 0) {
      std::this_thread::sleep_for(span);  // a poll for nothing would wake at once on the ended connection
    } else {
      pollfd p{m_fd, events, 0};
      (void)::poll(&p, 1, static_cast<int>(span.count()));
    }
    m_wait = std::min(m_wait * 2, std::chrono::milliseconds(50));
  }

  int m_fd;
  std::string_view m_left;
  std::chrono::milliseconds m_stall;
  Clock::time_point m_last_progress;
  uint64_t m_handed = 0;
  uint64_t m_acknowledged = 0;
  bool m_ended = false;
  bool m_printer_closed = false;
  std::chrono::milliseconds m_wait{1};
};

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

Outcome send_to_network(const std::string& host, uint16_t port, std::string_view data, server::Lang lang,
                        std::chrono::milliseconds stall) {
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

  if (!Delivery(socket.fd(), data, stall).run()) return dropped();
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

#pragma once
// A raw network printer on 127.0.0.1: it takes one connection and keeps every byte that arrives
// until the peer closes it, within a bound. It can behave as printers do that talk back or read
// slowly, that drop the connection part of the way, or that stop reading and hang.
#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <boost/asio.hpp>

namespace test {

struct PrinterBehaviour {
  std::string status;                  // sent as soon as the connection is taken, never read back
  size_t read_size = 65536;            // at most this many bytes a read
  std::chrono::milliseconds pause{0};  // between reads
  std::optional<size_t> close_after;   // closes its end once this many bytes arrived
  std::optional<size_t> stop_after;    // stops reading once this many bytes arrived, connection kept
  // Set before it listens, so that the window it offers stays this small: its acknowledgements then
  // follow its reads.
  std::optional<int> receive_buffer;
};

class LoopbackPrinter {
 public:
  explicit LoopbackPrinter(PrinterBehaviour behaviour = {},
                           std::chrono::seconds limit = std::chrono::seconds(30));
  ~LoopbackPrinter();
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  uint16_t port() const { return m_port; }
  // What arrived, once the connection was closed, the printer stopped reading or the limit was
  // reached.
  std::string received();

 private:
  void read_more();
  void pause_then_read();

  PrinterBehaviour m_behaviour;
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_timer;
  uint16_t m_port = 0;
  std::array<char, 65536> m_buffer{};
  std::string m_received;
  std::future<std::string> m_done;
};

}  // namespace test

#pragma once
// A raw network printer on 127.0.0.1: it takes one connection and keeps every byte that arrives
// until the peer closes it, within a bound.
#include <array>
#include <chrono>
#include <future>
#include <string>

#include <boost/asio.hpp>

namespace test {

class LoopbackPrinter {
 public:
  explicit LoopbackPrinter(std::chrono::seconds limit = std::chrono::seconds(30));
  ~LoopbackPrinter();
  LoopbackPrinter(const LoopbackPrinter&) = delete;
  LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

  uint16_t port() const { return m_port; }
  // What arrived, once the connection was closed or the limit was reached.
  std::string received();

 private:
  void read_more();

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::ip::tcp::socket m_socket;
  uint16_t m_port = 0;
  std::array<char, 65536> m_buffer{};
  std::string m_received;
  std::future<std::string> m_done;
};

}  // namespace test

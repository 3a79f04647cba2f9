/*
 * Takes one loopback connection and gathers its bytes on a background thread. The accept is queued
 * before that thread runs the context, and each read queues the next, so the context has work
 * until the stream ends or the limit passes.
 */
#include "support/loopback_printer.h"

namespace test {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackPrinter::LoopbackPrinter(std::chrono::seconds limit)
    : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), m_socket(m_io) {
  m_port = m_acceptor.local_endpoint().port();
  m_acceptor.async_accept(m_socket, [this](boost::system::error_code ec) {
    if (!ec) read_more();
  });
  m_done = std::async(std::launch::async, [this, limit] {
    m_io.run_for(limit);
    return m_received;
  });
}

LoopbackPrinter::~LoopbackPrinter() {
  m_io.stop();
  // Once received() has taken the result, the future is no longer valid and must not be waited on.
  if (m_done.valid()) m_done.wait();
}

std::string LoopbackPrinter::received() {
  return m_done.get();
}

void LoopbackPrinter::read_more() {
  m_socket.async_read_some(asio::buffer(m_buffer), [this](boost::system::error_code ec, size_t n) {
    m_received.append(m_buffer.data(), n);
    if (ec) {
      m_io.stop();  // the end of the stream
      return;
    }
    read_more();
  });
}

}  // namespace test

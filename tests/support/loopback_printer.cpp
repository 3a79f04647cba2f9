/*
 * Runs a TCP server for one connection on a background thread and gathers what the peer sends. The
 * constructor queues the accept and starts the thread; after that, each finished read either ends
 * the run or leads to the next read. Stopping the io_context breaks that chain, and the future
 * then hands the bytes over to the test's thread.
 */
#include "support/loopback_printer.h"

#include <algorithm>

namespace test {

namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackPrinter::LoopbackPrinter(PrinterBehaviour behaviour, std::chrono::seconds limit)
    : m_behaviour(std::move(behaviour)), m_acceptor(m_io), m_socket(m_io), m_timer(m_io) {
  m_acceptor.open(tcp::v4());
  if (m_behaviour.receive_buffer) {
    m_acceptor.set_option(asio::socket_base::receive_buffer_size(*m_behaviour.receive_buffer));
  }
  // Port 0 lets the system pick a free port. It is read back, and the socket listens, before the
  // constructor returns, so a client can connect at once.
  m_acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  m_acceptor.listen();
  m_port = m_acceptor.local_endpoint().port();
  m_acceptor.async_accept(m_socket, [this](boost::system::error_code ec) {
    if (ec) return;
    if (!m_behaviour.status.empty()) {
      asio::async_write(m_socket, asio::buffer(m_behaviour.status), [](boost::system::error_code, size_t) {});
    }
    read_more();
  });
  // Started after the accept is queued, because run_for returns at once when it has no work.
  m_done = std::async(std::launch::async, [this, limit] {
    m_io.run_for(limit);
    return m_received;
  });
}

LoopbackPrinter::~LoopbackPrinter() {
  // Without the stop, the wait could last until the limit. The wait keeps the members alive until
  // the thread is done with them.
  m_io.stop();
  if (m_done.valid()) m_done.wait();
}

std::string LoopbackPrinter::received() {
  // Works once: get() leaves the future invalid, which the destructor checks for.
  return m_done.get();
}

void LoopbackPrinter::read_more() {
  if (m_behaviour.stop_after && m_received.size() >= *m_behaviour.stop_after) {
    m_io.stop();  // the socket stays open, and what arrives stays unread
    return;
  }
  size_t size = std::min(m_behaviour.read_size, m_buffer.size());
  // Keeps the count exact: with close_after 100 and read_size 64, a full first read of 64 leaves
  // at most 36 for the next.
  if (m_behaviour.close_after) size = std::min(size, *m_behaviour.close_after - m_received.size());
  if (m_behaviour.stop_after) size = std::min(size, *m_behaviour.stop_after - m_received.size());
  m_socket.async_read_some(asio::buffer(m_buffer.data(), size),
                           [this](boost::system::error_code ec, size_t n) {
                             m_received.append(m_buffer.data(), n);
                             if (ec) {
                               m_io.stop();  // the end of the stream
                               return;
                             }
                             if (m_behaviour.close_after && m_received.size() >= *m_behaviour.close_after) {
                               // With bytes still unread, the system resets the connection.
                               m_socket.close();
                               m_io.stop();
                               return;
                             }
                             pause_then_read();
                           });
}

void LoopbackPrinter::pause_then_read() {
  if (m_behaviour.pause.count() == 0) return read_more();
  m_timer.expires_after(m_behaviour.pause);
  m_timer.async_wait([this](boost::system::error_code ec) {
    if (!ec) read_more();
  });
}

}  // namespace test

// Raw TCP delivery against real sockets on the loopback interface.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "printing/delivery.h"
#include "support/closed_port.h"
#include "support/loopback_printer.h"
#include "support/wait.h"

namespace {

using test::LoopbackPrinter;

// Covers all 256 byte values, including zero and the line-break bytes, so a sender that stops at a
// zero or converts line ends would be caught. With 8192 rounds that gives 256 × 8192 = 2,097,152
// bytes.
std::string every_byte(size_t repeat) {
  std::string out;
  out.reserve(256 * repeat);
  for (size_t r = 0; r < repeat; ++r) {
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  }
  return out;
}

// Of a listening socket the system tells the accept queue's length (tcpi_unacked) and its most
// (tcpi_sacked); the queue refuses more once the length passes the most.
bool accept_queue_is_full(int listener) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  return info.tcpi_unacked > info.tcpi_sacked;
}

TEST(NetworkDelivery, WhatThePrinterTakesAndWhatItIsTold) {
  struct Case {
    std::string name;
    test::PrinterBehaviour printer;
    size_t bytes;
    bool english = false;
    // None: the whole stream arrives, in order, and the job is printed.
    std::optional<std::string> dropped_text;
    std::chrono::milliseconds stall = printing::device::SEND_TIMEOUT;
  };
  const std::string es = "Se cortó la conexión con la impresora en 127.0.0.1:{port} mientras imprimía.";
  const std::string en = "The connection to the printer at 127.0.0.1:{port} dropped while printing.";
  for (const Case& c : std::vector<Case>{
           {"a silent printer that keeps its side open", {}, 2 << 20},
           // A byte left unread at the close would reset the connection and lose the rest.
           {"a printer that sends a status byte and reads slowly",
            {.status = "\x12", .read_size = 4096, .pause = std::chrono::milliseconds(2)},
            300000},
           {"a printer that talks a lot", {.status = std::string(200000, '\x14')}, 300000},
           // Its acknowledgements follow its reads: the job takes several times the stall bound.
           {"a printer that keeps reading slowly through a small window",
            {.read_size = 4096, .pause = std::chrono::milliseconds(10), .receive_buffer = 4096},
            400000,
            false,
            std::nullopt,
            std::chrono::milliseconds(300)},
           {"a printer that drops the connection while the stream is sent",
            {.close_after = 100000},
            4 << 20,
            false,
            es},
           {"the same in English", {.close_after = 100000}, 4 << 20, true, en},
           {"a printer that drops the connection after the last send",
            {.close_after = 1000},
            20000,
            false,
            es},
       }) {
    SCOPED_TRACE(c.name);
    LoopbackPrinter printer(c.printer);
    std::string data = every_byte(c.bytes / 256 + 1).substr(0, c.bytes);
    auto sent = printing::device::send_to_network("127.0.0.1", printer.port(), data,
                                                  c.english ? server::Lang::En : server::Lang::Es, c.stall);
    std::string received = printer.received();
    if (!c.dropped_text) {
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_EQ(received.size(), data.size());
      EXPECT_TRUE(received == data);
    } else {
      ASSERT_FALSE(sent);
      std::string text = *c.dropped_text;
      text.replace(text.find("{port}"), 6, std::to_string(printer.port()));
      EXPECT_EQ(sent.error(), text);
      EXPECT_EQ(received.size(), *c.printer.close_after);
    }
  }
}

// The stall bound counts the time without progress over the whole job: it runs out once, however
// often the socket took part of the stream before the printer stopped.
TEST(NetworkDelivery, APrinterThatStopsReadingFailsOneBoundAfterItStopped) {
  struct Case {
    std::string name;
    size_t reads;
  };
  const auto stall = std::chrono::milliseconds(500);
  for (const Case& c : std::vector<Case>{
           {"a printer that never reads", 0},
           {"a printer that reads 4 KiB and then nothing more", 4096},
       }) {
    SCOPED_TRACE(c.name);
    LoopbackPrinter printer({.stop_after = c.reads, .receive_buffer = 4096});
    std::string data = every_byte(10'000'000 / 256);
    auto start = std::chrono::steady_clock::now();
    auto sent = printing::device::send_to_network("127.0.0.1", printer.port(), data, server::Lang::En, stall);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "The connection to the printer at 127.0.0.1:" + std::to_string(printer.port()) +
                                " dropped while printing.");
    EXPECT_GE(elapsed, stall);
    // A bound restarted by every send that took part of the stream runs out three times here; once
    // is about 1.2 bounds, the rest is room for a loaded machine.
    EXPECT_LT(elapsed, 5 * stall / 2);
    EXPECT_EQ(printer.received(), data.substr(0, c.reads));
  }
}

TEST(NetworkDelivery, TheHostIsTrimmedBeforeItIsResolved) {
  LoopbackPrinter printer;
  auto sent = printing::device::send_to_network(" 127.0.0.1\t", printer.port(), "\x1b@", server::Lang::En);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(printer.received(), "\x1b@");
}

TEST(NetworkDelivery, FailureTextsNameTheAddressWithItsPort) {
  struct Case {
    std::string host;
    uint16_t port;
    bool english;
    std::string text;
  };
  uint16_t refused = test::closed_port();
  const std::string refused_addr = "127.0.0.1:" + std::to_string(refused);
  // An empty label makes the resolver refuse the name without asking any server.
  for (const Case& c : std::vector<Case>{
           {"printer..invalid", 9100, false,
            "No se encontró la impresora printer..invalid:9100. Revisa la dirección IP."},
           {"printer..invalid", 9100, true,
            "The printer printer..invalid:9100 was not found. Check its IP address."},
           {"", 9100, true, "The printer :9100 was not found. Check its IP address."},
           {"127.0.0.1", refused, false,
            "La impresora no respondió en " + refused_addr +
                ". Revisa que esté encendida y en la misma red."},
           {"127.0.0.1", refused, true,
            "The printer did not answer at " + refused_addr +
                ". Check that it is on and on the same network."},
       }) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.port));
    auto sent = printing::device::send_to_network(c.host, c.port, "x",
                                                  c.english ? server::Lang::En : server::Lang::Es);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.text);
  }
}

TEST(NetworkDelivery, APrinterThatNeverAcceptsEndsWithTheNoAnswerText) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  uint16_t port = ntohs(address.sin_port);

  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  ASSERT_TRUE(test::wait_until([&] { return accept_queue_is_full(listener); }));

  auto sent = printing::device::send_to_network("127.0.0.1", port, "x", server::Lang::En);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "The printer did not answer at 127.0.0.1:" + std::to_string(port) +
                              ". Check that it is on and on the same network.");
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

}  // namespace

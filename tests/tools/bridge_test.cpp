// The developer bridge in-process: one program request per HTTP request, the answer unchanged,
// only for its own address, and the program's own start-up behind it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio.hpp>

#include "bridge.h"
#include "build_info.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One exchange on a connection of its own, written byte for byte: the Host header as a test wants
// it, or none at all. The answer's text up to the server's close.
std::string send_raw(uint16_t port, const std::string& request) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::address_v4::loopback(), port});
  net::write(socket, net::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  // This reads until the server closes, so the request has to ask for "Connection: close" or the
  // call would go on waiting. The end of the stream arrives as an error; taking it in ec keeps the
  // read from throwing at that normal end.
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer;
}

// Each test gets a bridge of its own on a free port with a fresh data folder, so no session or
// file carries over from one test to the next. SetUp stops the test if the bridge fails to start,
// which is why the tests use port and client without checking them.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No backend is scripted for this fixture; the address only fills the option, and the tests
    // look at answers the bridge gives without one.
    bridge = std::make_unique<bridge::Bridge>(bridge::Options{0, dir.path(), "http://127.0.0.1:9/"});
    auto started = bridge->start();
    ASSERT_TRUE(started) << started.error().message;
    port = *started;
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
  }

  // host_lines goes in as it stands: each header line in it must end in \r\n, and an empty string
  // sends no Host at all.
  std::string get_session_with(const std::string& host_lines) {
    return send_raw(port, "GET /api/desktop/session HTTP/1.1\r\n" + host_lines + "Connection: close\r\n\r\n");
  }

  // Declared first and so destroyed last: the folder object outlives the bridge that writes into
  // it.
  test::TempDir dir;
  std::unique_ptr<bridge::Bridge> bridge;
  uint16_t port = 0;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(BridgeTest, ServesTheSessionRoute) {
  auto res = client->Get("/api/desktop/session");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"signed_in":false})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
}

TEST_F(BridgeTest, ForeignOriginIsStillRefused) {
  // The client fills in a Host that fits the bridge's address, so the foreign Origin is what gets
  // this request refused. The next test sends the same request with another Origin and gets 200.
  auto res =
      client->Post("/api/desktop/social/cancel", {{"Origin", "http://evil.example"}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, R"({"error":"Solicitud rechazada."})");
}

TEST_F(BridgeTest, ItsOwnOriginStandsInForTheWebview) {
  // Both spellings of the bridge's address count as its own, and each carries the port, since an
  // origin is scheme, host and port together.
  for (const std::string& own :
       {"http://127.0.0.1:" + std::to_string(port), "http://localhost:" + std::to_string(port)}) {
    auto res = client->Post("/api/desktop/social/cancel", {{"Origin", own}}, "", "text/plain");
    ASSERT_TRUE(res) << own;
    EXPECT_EQ(res->status, 200) << own;
    EXPECT_EQ(res->body, R"({"ok":true})") << own;
  }
}

TEST_F(BridgeTest, KeepsTheConnectionAcrossRequests) {
  // With one socket for the whole loop, an answer whose length did not match its body would spoil
  // the exchange after it, which a single request could not show.
  client->set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    auto res = client->Get("/api/desktop/session");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
  }
}

// A page of another site that has its name resolve to 127.0.0.1 sends that name as Host.
TEST_F(BridgeTest, AnswersOnlyRequestsForItsOwnAddress) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string name;
    std::string host_lines;
    // True expects a 200 with the session, false a 403 without it.
    bool served;
  };
  const std::vector<Case> cases = {
      {"loopback address", "Host: 127.0.0.1:" + p + "\r\n", true},
      {"localhost", "Host: localhost:" + p + "\r\n", true},
      {"localhost in capitals", "Host: LocalHost:" + p + "\r\n", true},
      {"rebound name", "Host: evil.example:" + p + "\r\n", false},
      {"rebound name without port", "Host: evil.example\r\n", false},
      {"own name as a subdomain", "Host: localhost.evil.example:" + p + "\r\n", false},
      {"own address on another port", "Host: 127.0.0.1:" + std::to_string(port == 1 ? 2 : 1) + "\r\n", false},
      {"own address without port", "Host: 127.0.0.1\r\n", false},
      {"another loopback address", "Host: 127.0.0.2:" + p + "\r\n", false},
      {"port with a name after it", "Host: 127.0.0.1:" + p + ".evil.example\r\n", false},
      {"empty", "Host: \r\n", false},
      {"no host", "", false},
      {"two hosts", "Host: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n", false},
  };
  for (const Case& c : cases) {
    // Sent over a raw socket because the HTTP client adds a Host of its own when none is given.
    std::string answer = get_session_with(c.host_lines);
    if (c.served) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << c.name << ": " << answer;
      EXPECT_NE(answer.find(R"({"signed_in":false})"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << c.name << ": " << answer;
      // A refused request must not learn the session state, whatever its status says.
      EXPECT_EQ(answer.find("signed_in"), std::string::npos) << c.name;
      EXPECT_NE(answer.find(R"({"error":"Solicitud rechazada."})"), std::string::npos) << c.name;
    }
  }
}

// The setup step ran: the offline store, the printer choices and the start-up log are in the data
// folder under the bridge's own identifier, and the routes of the registered states answer.
TEST_F(BridgeTest, RunsTheProgramsSetupStep) {
  const fs::path files = dir.path() / bridge::app_id();
  EXPECT_TRUE(fs::exists(files / "offline.db"));
  EXPECT_TRUE(fs::exists(files / "logs" / "startup.log"));
  // The suffix gives the bridge a data folder apart from the one named by the program's plain
  // identifier.
  EXPECT_EQ(bridge::app_id(), std::string(build_info::app_id) + ".bridge");

  auto status = client->Get("/api/desktop/offline/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_NE(status->body.find(R"("available":true)"), std::string::npos) << status->body;
  auto printers = client->Get("/api/desktop/printers/status");
  ASSERT_TRUE(printers);
  EXPECT_EQ(printers->status, 200) << printers->body;
  // With no update pending, install still answers ok, and the status read after it must show that
  // nothing was started.
  auto install = client->Post("/api/desktop/update/install", "", "application/json");
  ASSERT_TRUE(install);
  EXPECT_EQ(install->status, 200);
  EXPECT_EQ(install->body, R"({"ok":true})");
  auto update = client->Get("/api/desktop/update/status");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->body, R"({"pending":false,"percent":null,"stage":"","version":null})");
}

TEST(BridgeStart, ReportsAPortInUse) {
  test::TempDir dir;
  // Separate folders leave the port as the only thing the two bridges compete for.
  bridge::Bridge first(bridge::Options{0, dir.path() / "a", "http://127.0.0.1:9"});
  auto port = first.start();
  ASSERT_TRUE(port) << port.error().message;
  bridge::Bridge second(bridge::Options{*port, dir.path() / "b", "http://127.0.0.1:9"});
  auto refused = second.start();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("cannot be served"), std::string::npos) << refused.error().message;
  // After a failed start wait() must return at once with 1; if it blocked, the test would hang
  // here.
  EXPECT_EQ(second.wait(), 1);
}

}  // namespace

// The developer bridge: one router request per HTTP request, the answer unchanged, loopback only.
#include <gtest/gtest.h>
#include <httplib.h>

#include "bridge.h"
#include "support/temp_dir.h"

namespace {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_unique<bridge::Bridge>(bridge::Options{0, dir.path(), "http://127.0.0.1:9/"});
    port = bridge->start();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
  }
  // Members are destroyed in reverse order: the client closes its connection first, then the
  // bridge stops, and the folder it was given as data_dir goes last.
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

// The bridge replaces only its own origin; this one reaches the router as sent, which answers 403.
TEST_F(BridgeTest, ForeignOriginIsStillRefused) {
  auto res = client->Post("/api/desktop/social/cancel", {{"Origin", "http://evil.example"}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, R"({"error":"Solicitud rechazada."})");
}

TEST_F(BridgeTest, ItsOwnOriginStandsInForTheWebview) {
  // The port is chosen at start, so the origin has to be built from it. It must match the bridge's
  // own string exactly, scheme and port included, to be replaced by the webview's.
  std::string own = "http://127.0.0.1:" + std::to_string(port);
  auto res = client->Post("/api/desktop/social/cancel", {{"Origin", own}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
}

// With keep-alive the requests can share one connection, so they go round the loop in
// Bridge::Impl::serve instead of opening twenty sockets.
TEST_F(BridgeTest, KeepsTheConnectionAcrossRequests) {
  client->set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    auto res = client->Get("/api/desktop/session");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
  }
}

}  // namespace

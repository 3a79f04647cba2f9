// The sign-in routes through the developer bridge, against a fake backend: the bridge builds the
// real backend client and keeps the session in memory.
#include <gtest/gtest.h>
#include <httplib.h>

#include "bridge.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace {

// A login, a logout and a session check after each follow one pair of tokens through the bridge.
// The tokens come in with the backend's login answer, are kept from the client, and show up again
// only when the bridge sends the refresh token to end the session.
TEST(BridgeSignIn, SignsInAndOutAgainstTheBackend) {
  test::FakeBackend backend;
  backend.on(
      "POST", "/auth/login",
      test::Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}, {"user", {{"id", 5}}}}));
  backend.on("POST", "/auth/logout", test::Reply::json(200, {}));
  test::TempDir dir;
  // The added slash checks the joining of paths: the calls must still arrive at "/auth/login" and
  // not at "//auth/login".
  bridge::Bridge bridge(bridge::Options{0, dir.path(), backend.base_url() + "/"});
  auto port = bridge.start();
  ASSERT_TRUE(port) << port.error().message;
  httplib::Client client("127.0.0.1", *port);
  client.set_read_timeout(10);

  auto login = client.Post("/api/auth/login", R"({"email":"a@b.c","password":"pw"})", "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  // Of the backend's three fields only the user may reach the client.
  EXPECT_EQ(login->body, R"({"user":{"id":5}})");
  EXPECT_EQ(backend.requests_to("/auth/login").at(0).body, R"({"email":"a@b.c","password":"pw"})");
  EXPECT_EQ(client.Get("/api/desktop/session")->body, R"({"signed_in":true})");

  auto logout = client.Post("/api/auth/logout", "", "application/json");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 200);
  // The client posted an empty body, so r1 can only come from the session the bridge kept.
  EXPECT_EQ(backend.requests_to("/auth/logout").at(0).body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(client.Get("/api/desktop/session")->body, R"({"signed_in":false})");
}

}  // namespace

// A backend call through the developer bridge, as a browser makes it: signed in through the
// bridge, then a read under /api/backend/ answered by the scripted backend.
#include <gtest/gtest.h>
#include <httplib.h>

#include "bridge.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace {

// The same read of /me is made before and after a login, so the session held by the bridge is the
// only thing that differs. The scripted /me checks the bearer token itself, and the test's client
// never sends one, so a 200 proves that the bridge attached the token from the login answer.
TEST(BridgeProxy, ReachesTheBackendSignedIn) {
  test::FakeBackend backend;
  backend.on("POST", "/auth/login",
             test::Reply::json(200, {{"access_token", "a1"}, {"refresh_token", "r1"}, {"expires_in", 3600}}));
  backend.on("GET", "/me", [](const test::Recorded& r) {
    return r.header("authorization") == "Bearer a1" ? test::Reply::json(200, {{"id", 7}, {"name", "Colmado"}})
                                                          .with_header("Cache-Control", "max-age=60")
                                                    : test::Reply::json(401, {{"error", "sin token"}});
  });
  test::TempDir dir;
  // Port 0 leaves the choice of a free port to the system, so the client must use the port that
  // start() returns.
  bridge::Bridge bridge(bridge::Options{0, dir.path(), backend.base_url()});
  auto port = bridge.start();
  ASSERT_TRUE(port) << port.error().message;
  httplib::Client client("127.0.0.1", *port);
  client.set_read_timeout(10);

  auto before = client.Get("/api/backend/me");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 401);
  // This wording differs from the scripted "sin token", which shows that the refusal is not the
  // backend's answer passed on.
  EXPECT_EQ(before->body, R"({"error":"No autenticado."})");

  auto login = client.Post("/api/auth/login", R"({"email":"a@b.c","password":"pw"})", "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);

  auto me = client.Get("/api/backend/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(me->body, R"({"id":7,"name":"Colmado"})");
  EXPECT_EQ(me->get_header_value("Content-Type"), "application/json");
  // The backend said max-age=60, so this value shows that its caching header is replaced.
  EXPECT_EQ(me->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(me->get_header_value("X-Content-Type-Options"), "nosniff");
  // Two reads but one arrival: the read before the login never got as far as the backend.
  EXPECT_EQ(backend.count("GET", "/me"), 1u);
}

}  // namespace

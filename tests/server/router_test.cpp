// The route table's order and method rules, the Origin guard and the desktop routes of the router.
#include <gtest/gtest.h>

#include "app/updater/state.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using test::TestApp;

// Callers add more headers to the returned copy, as the English test does with its language
// header.
http::Headers with_origin(const std::string& origin) {
  http::Headers headers;
  headers.add("Origin", origin);
  return headers;
}

struct OriginCase {
  std::string method;
  // No value means that no Origin header is sent at all. That differs from an empty string, which
  // sends an empty header and is refused in the table below.
  std::optional<std::string> origin;
  int status;  // 403 refused; anything else passed the guard
};
// GoogleTest finds this by the type's namespace and prints it for a failing row. PrintToString
// quotes the origin and tells a missing one from an empty one.
void PrintTo(const OriginCase& c, std::ostream* os) {
  *os << c.method << " origin=" << testing::PrintToString(c.origin);
}

class OriginGuard : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginGuard, RefusesForeignPagesOnNonReadMethods) {
  TestApp t;
  const OriginCase& c = GetParam();
  http::Headers headers;
  if (c.origin) headers.add("Origin", *c.origin);
  // The path is a POST route, so a row that passes the guard reaches the table: POST finds its
  // route there, GET does not.
  auto answer = t.route({c.method, "/api/desktop/social/cancel", headers, {}});
  if (c.status == 403) {
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, R"({"error":"Solicitud rechazada."})");
  } else {
    // A passing row is compared with 403 alone. The 200 or 404 written in it tells the reader what
    // follows but is not checked.
    EXPECT_NE(answer.status, 403);
  }
}

// An origin has to match byte for byte. Upper case, a trailing slash, an added byte and a control
// character inside the name are refused, as is the empty origin, while a missing one and the
// literal "null" pass. The method PURGE shows that the guard covers unknown methods too.
INSTANTIATE_TEST_SUITE_P(
    Table, OriginGuard,
    ::testing::Values(
        OriginCase{"POST", std::nullopt, 200}, OriginCase{"POST", "http://vq.localhost", 200},
        OriginCase{"POST", "vq://localhost", 200}, OriginCase{"POST", "null", 200},
        OriginCase{"POST", "HTTP://VQ.LOCALHOST", 403}, OriginCase{"POST", "http://vq.localhost/", 403},
        OriginCase{"POST", "", 403}, OriginCase{"POST", "http://evil.example", 403},
        OriginCase{"POST", std::string("http://vq.local\x01host"), 403},
        OriginCase{"POST", "http://vq.localhost\xc3\xa9", 403}, OriginCase{"PUT", "http://evil.example", 403},
        OriginCase{"DELETE", "http://evil.example", 403}, OriginCase{"PURGE", "http://evil.example", 403},
        // reads pass with any origin and go on to the table (404 for GET on this path)
        OriginCase{"GET", "http://evil.example", 404}, OriginCase{"HEAD", "http://evil.example", 404}));

TEST(OriginGuard, EnglishRequestsGetTheEnglishRefusal) {
  TestApp t;
  http::Headers headers = with_origin("http://evil.example");
  headers.add("x-vq-language", "en");
  // POST has no route on this path and would get 404, so the 403 shows that the guard runs before
  // the lookup.
  auto answer = t.route({"POST", "/api/desktop/session", headers, {}});
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, R"({"error":"Request refused."})");
}

TEST(OriginGuard, ForeignOriginIsRefusedBeforeAnyRoute) {
  TestApp t;
  auto state = std::make_shared<updater::State>(t.runtime->executor());
  // An update has to be kept first. Without it the last check could not tell a refused install
  // from one that ran.
  state->update.with([](auto& u) { u = updater::Update{"9.9.9"}; });
  t.app->states().manage(state);
  auto answer = t.route({"POST", "/api/desktop/update/install", with_origin("http://evil.example"), {}});
  EXPECT_EQ(answer.status, 403);
  EXPECT_TRUE(state->update.with([](auto& u) { return u.has_value(); }))
      << "the refused request took the update";
}

struct RouteCase {
  std::string method;
  std::string uri;
  int status;
  std::string body;  // empty: not checked
};
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.method << " " << c.uri;
}

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, AnswersByPathAndMethod) {
  TestApp t;
  // The update routes read this state. It is fresh, so the install row also covers an install with
  // no update kept.
  t.app->states().manage(std::make_shared<updater::State>(t.runtime->executor()));
  const RouteCase& c = GetParam();
  auto answer = t.route({c.method, c.uri, {}, {}});
  EXPECT_EQ(answer.status, c.status) << c.method << " " << c.uri;
  if (!c.body.empty()) {
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.uri;
  }
}

const std::string NOT_FOUND = R"({"error":"No encontrado."})";

// The scheme, host and query are cut off before the lookup, so three spellings of the session
// address give one answer. The rest is compared exactly: "Session", a trailing slash and "%2F" in
// place of a slash all miss. A known path with the wrong method gives 404, not 405.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteTable,
    ::testing::Values(RouteCase{"GET", "/api/desktop/session", 200, R"({"signed_in":false})"},
                      RouteCase{"GET", "vq://localhost/api/desktop/session", 200, R"({"signed_in":false})"},
                      RouteCase{"GET", "http://vq.localhost/api/desktop/session?x=1", 200,
                                R"({"signed_in":false})"},
                      RouteCase{"POST", "/api/desktop/session", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/desktop/Session", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/desktop/session/", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/desktop%2Fsession", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/backend", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/auth", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/desktop/update/status", 200,
                                R"({"pending":false,"percent":null,"stage":"","version":null})"},
                      RouteCase{"POST", "/api/desktop/update/status", 404, NOT_FOUND},
                      RouteCase{"POST", "/api/desktop/update/install", 200, R"({"ok":true})"},
                      RouteCase{"GET", "/api/desktop/update/install", 404, NOT_FOUND},
                      RouteCase{"POST", "/api/desktop/social/cancel", 200, R"({"ok":true})"},
                      RouteCase{"GET", "/api/desktop/social/cancel", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/desktop/offline/nothing", 404, NOT_FOUND},
                      RouteCase{"PUT", "/api/desktop/offline/sync", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/desktop/print-html", 404, NOT_FOUND},
                      RouteCase{"POST", "/api/desktop/print/other", 404, NOT_FOUND},
                      RouteCase{"GET", "/api/nothing", 404, NOT_FOUND}));

TEST(Router, ApiWithoutSlashIsAFileOfTheWebClient) {
  TestApp t;
  auto answer = t.get("/api");
  // The header is looked up before it is read, since an answer may have none. The status is left
  // unchecked: the JSON type is what would betray the API table.
  EXPECT_FALSE(answer.headers.find("Content-Type") &&
               *answer.headers.find("Content-Type") == "application/json")
      << "\"/api\" reached the API table";
}

TEST(Router, SessionRouteFollowsTheSession) {
  TestApp t;
  t.server->session.set(server::Tokens{"access", "refresh", 4102444800, false});
  auto answer = t.get("/api/desktop/session");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"signed_in":true})");
  // The page learns whether someone is signed in and must not receive the token itself.
  EXPECT_EQ(answer.body.find("access"), std::string::npos);
  t.server->session.clear();
  EXPECT_EQ(t.get("/api/desktop/session").body, R"({"signed_in":false})");
}

TEST(Router, UpdateStatusIsCopiedFromTheState) {
  TestApp t;
  auto state = std::make_shared<updater::State>(t.runtime->executor());
  // The values are stage, percent, version and pending in that order, while the answer lists the
  // same four by name in alphabetical order.
  state->status.with([](auto& s) { s = updater::UpdateStatus{"downloading", 42, "1.8.0", true}; });
  t.app->states().manage(state);
  auto answer = t.get("/api/desktop/update/status");
  EXPECT_EQ(answer.body, R"({"pending":true,"percent":42,"stage":"downloading","version":"1.8.0"})");
}

TEST(Router, InstallTakesTheKeptUpdateOnce) {
  TestApp t;
  auto state = std::make_shared<updater::State>(t.runtime->executor());
  state->update.with([](auto& u) { u = updater::Update{"1.8.0"}; });
  t.app->states().manage(state);
  EXPECT_EQ(t.post("/api/desktop/update/install").body, R"({"ok":true})");
  EXPECT_FALSE(state->update.with([](auto& u) { return u.has_value(); }));
  // The first install emptied the slot. A second one finds nothing to take and still answers ok,
  // so a double click is harmless to the page.
  EXPECT_EQ(t.post("/api/desktop/update/install").body, R"({"ok":true})");
}

TEST(Router, CancelSignalsTheWaitingSocialSignIn) {
  TestApp t;
  auto [sender, receiver] = server::SocialCancel::make(t.runtime->executor());
  // The sender is moved on into the slot below, so the cancel route can reach the receiver through
  // that slot and no other way.
  std::optional<server::SocialCancel::Sender> held(std::move(sender));
  t.server->social_pending.with([&](auto& slot) { slot = std::move(held); });
  EXPECT_EQ(t.post("/api/desktop/social/cancel").status, 200);
  EXPECT_FALSE(t.server->social_pending.with([](auto& slot) { return slot.has_value(); }));
  // Receiving starts after the cancel was sent, so the signal has to be kept until someone asks
  // for it.
  auto got = test::run_sync(t.runtime->executor(), receiver.receive());
  EXPECT_TRUE(got.has_value()) << "the waiting sign-in was not told";
}

}  // namespace

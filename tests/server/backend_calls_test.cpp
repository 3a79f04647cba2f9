// The headers of each kind of backend call, as the backend receives them: only forwarded and
// synchronisation calls carry the bearer token and a request identifier.
#include <gtest/gtest.h>

#include "server/auth.h"
#include "server/upstream.h"
#include "support/fake_backend.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using namespace server::upstream;
using server::Lang;
using test::Reply;
using test::TestApp;

// One kind of backend call and the headers it must and must not have.
struct CallCase {
  std::string name;
  // Makes the call against the app it is given, either through the router or directly with the
  // upstream functions.
  std::function<void(TestApp&)> make_call;
  std::string method;
  std::string path;
  // Also decides whether x-request-id is expected, since the two headers go together.
  bool bearer;
  // Here and in the two members below, nullopt means that the header must be absent, not that its
  // value is unchecked.
  std::optional<std::string> content_type;
  std::optional<std::string> accept_language;
  std::optional<std::string> idempotency_key;
  bool has_body;
};
void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.name;
}

// Sets the web client's language header, which the backend should see as accept-language.
http::Headers language(const char* tag) {
  http::Headers headers;
  headers.add("x-vq-language", tag);
  return headers;
}

void sync_call(TestApp& app, std::optional<std::string> body, std::optional<std::string> key) {
  ASSERT_TRUE(
      test::run_sync(app.runtime->executor(),
                     outbox_request(*app.server, "POST", app.server->upstream.base + "/companies/c1/invoices",
                                    std::move(body), std::move(key), "access-1")));
}

class CallHeaders : public ::testing::TestWithParam<CallCase> {
 protected:
  // Declared before app, whose initialiser needs the backend's address.
  test::FakeBackend backend;
  TestApp app{{.backend_base = backend.base_url()}};
};

TEST_P(CallHeaders, FollowTheKindOfCall) {
  const CallCase& c = GetParam();
  backend.on(c.method, c.path, Reply::json(200, {}));
  // A session exists for each row, so calls that must not carry the bearer token are tested while
  // one is there to be sent by mistake. Sign-out needs it too: when signed out it would call
  // nobody.
  app.server->session.set(server::Tokens{"access-1", "refresh-1", 0, false});
  c.make_call(app);
  auto seen = backend.requests_to(c.path);
  ASSERT_EQ(seen.size(), 1u);
  const test::Recorded& r = seen[0];
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_EQ(r.header("user-agent"), "VentaroDesktop/1.7.0");
  EXPECT_EQ(r.header("authorization"),
            c.bearer ? std::optional<std::string>("Bearer access-1") : std::nullopt);
  EXPECT_EQ(r.header("x-request-id").has_value(), c.bearer);
  EXPECT_EQ(r.header("content-type"), c.content_type);
  EXPECT_EQ(r.header("accept-language"), c.accept_language);
  EXPECT_EQ(r.header("idempotency-key"), c.idempotency_key);
  EXPECT_EQ(!r.body.empty(), c.has_body);
}

const std::string JSON = "application/json";

INSTANTIATE_TEST_SUITE_P(
    Table, CallHeaders,
    ::testing::Values(
        CallCase{"sign_in_in_spanish",
                 [](TestApp& a) {
                   a.post("/api/auth/login", R"({"email":"a@b.c","password":"p"})", language("es"));
                 },
                 "POST", "/auth/login", false, JSON, "es", std::nullopt, true},
        CallCase{"sign_in_language_unknown",
                 [](TestApp& a) { a.post("/api/auth/login", R"({"email":"a@b.c","password":"p"})"); }, "POST",
                 "/auth/login", false, JSON, std::nullopt, std::nullopt, true},
        CallCase{"public_read",
                 [](TestApp& a) { a.get("/api/auth/public/invitation?token=t", language("en")); }, "GET",
                 "/auth/invitation", false, std::nullopt, "en", std::nullopt, false},
        CallCase{"public_post", [](TestApp& a) { a.post("/api/auth/public/forgot", "{}", language("en")); },
                 "POST", "/auth/forgot-password", false, JSON, "en", std::nullopt, true},
        CallCase{"sign_out", [](TestApp& a) { a.post("/api/auth/logout", "", language("es")); }, "POST",
                 "/auth/logout", false, JSON, "es", std::nullopt, true},
        CallCase{"token_refresh_for_a_request",
                 [](TestApp& a) {
                   test::run_sync(a.runtime->executor(), refresh_tokens(*a.server, "refresh-1", Lang::En));
                 },
                 "POST", "/auth/refresh", false, JSON, "en", std::nullopt, true},
        CallCase{
            "token_refresh_for_the_synchronisation",
            [](TestApp& a) { test::run_sync(a.runtime->executor(), refresh_tokens(*a.server, "refresh-1")); },
            "POST", "/auth/refresh", false, JSON, std::nullopt, std::nullopt, true},
        CallCase{"synchronisation_with_body_and_key",
                 [](TestApp& a) { sync_call(a, R"({"total_cents":100})", "offline-ref-1"); }, "POST",
                 "/companies/c1/invoices", true, JSON, std::nullopt, "offline-ref-1", true},
        CallCase{"synchronisation_without_either",
                 [](TestApp& a) { sync_call(a, std::nullopt, std::nullopt); }, "POST",
                 "/companies/c1/invoices", true, std::nullopt, std::nullopt, std::nullopt, false},
        CallCase{"forwarded",
                 [](TestApp& a) {
                   Request request =
                       new_request(a.server->upstream.client, "GET", a.server->upstream.base + "/me");
                   request = with_accept_language(
                       with_request_id(with_bearer(std::move(request), "access-1")), Lang::Es);
                   ASSERT_TRUE(test::run_sync(a.runtime->executor(), send(std::move(request))));
                 },
                 "GET", "/me", true, std::nullopt, "es", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

// The requests are built and inspected but not sent, so the example addresses are never contacted.
TEST(SynchronisationCalls, AreBoundedByThirtySeconds) {
  TestApp app;
  Request request = outbox_call(*app.server, "GET", "https://api.example/companies/c1/items", std::nullopt,
                                std::nullopt, "a");
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(30'000));
  // Marking the header as sensitive is a property of the request itself, so it can be checked
  // without sending anything.
  EXPECT_TRUE(request.is_sensitive("Authorization"));
  // The contrast: a plain request has no time limit, so the thirty seconds come from outbox_call.
  Request sign_in = new_request(app.server->upstream.client, "POST", "https://api.example/auth/login");
  EXPECT_FALSE(sign_in.timeout.has_value());
}

TEST(SynchronisationCalls, ThatGetNoAnswerInTimeFailAsNoAnswer) {
  test::FakeBackend backend;
  backend.on("GET", "/companies/c1/items", Reply::json(200, {}).after(std::chrono::seconds(3)));
  TestApp app({.backend_base = backend.base_url()});
  Request request = with_timeout(outbox_call(*app.server, "GET", backend.base_url() + "/companies/c1/items",
                                             std::nullopt, std::nullopt, "a"),
                                 std::chrono::milliseconds(150));
  Sent sent = test::run_sync(app.runtime->executor(), send(std::move(request)));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().cause, NoAnswer::Cause::TimedOut);
}

TEST(RequestIdentifiers, AreFreshForEveryCall) {
  test::FakeBackend backend;
  backend.on("POST", "/companies/c1/invoices", Reply::json(201, {}));
  TestApp app({.backend_base = backend.base_url()});
  // Two identical calls, so nothing but a newly made identifier can tell them apart. That the
  // header is present at all is checked by CallHeaders.
  sync_call(app, std::nullopt, std::nullopt);
  sync_call(app, std::nullopt, std::nullopt);
  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].header("x-request-id"), seen[1].header("x-request-id"));
}

}  // namespace

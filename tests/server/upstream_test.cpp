// The backend client against a fake backend on loopback: what reaches the wire, the two kinds of
// failure, redirects, time-outs, TLS trust, proxies and connection reuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/text.h"
#include "server/upstream.h"
#include "support/fake_backend.h"
#include "support/run_sync.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace server::upstream;
using test::FakeBackend;
using test::Reply;

// Starts from empty ProxySettings instead of from_environment(), so a proxy variable on the
// machine running the tests does not get into the options. extra_roots takes PEM text, such as the
// fake backend's ca_pem(), and is empty when a test adds no authority.
ClientOptions no_proxy(std::string extra_roots = {}) {
  return ClientOptions{ProxySettings{}, std::move(extra_roots)};
}

class UpstreamTest : public ::testing::Test {
 protected:
  // Blocks the test's thread until the coroutine has finished on the runtime. The request is moved
  // in, so a test that wants to look at it must do so beforehand.
  Sent send_now(Request request) { return test::run_sync(runtime.executor(), send(std::move(request))); }
  // A Sent with a value means that the status has arrived; the body is read here as a second step
  // that can fail by itself. The check is an EXPECT because gtest's ASSERT macros need a function
  // returning void, and a failed read goes on as an empty string.
  std::string body_of(Answer& answer) {
    auto body = test::run_sync(runtime.executor(), read_body(answer));
    EXPECT_TRUE(body.has_value());
    return body.value_or("");
  }
  Request get(std::string path) { return new_request(client, "GET", backend.base_url() + path); }

  // Declaration order matters: the client is built on the runtime's executor, so the runtime must
  // come first. Destruction runs the other way, which lets go of the fixture's client before the
  // backend and the runtime.
  common::Runtime runtime{2, 1};
  FakeBackend backend;
  std::shared_ptr<Client> client = build_backend_client(runtime.executor(), no_proxy());
};

TEST(UserAgent, IsTheProductAndTheVersion) {
  EXPECT_EQ(USER_AGENT, std::string("VentaroDesktop/") + build_info::version);
}

TEST_F(UpstreamTest, EveryCallCarriesTheTwoDefaultHeaders) {
  backend.on("GET", "/me", Reply::json(200, {{"id", 1}}));
  auto sent = send_now(get("/me"));
  ASSERT_TRUE(sent.has_value()) << sent.error().detail;
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(body_of(*sent), R"({"id":1})");
  // at(0) throws if the backend recorded nothing for the path, which fails the test instead of
  // reading past the end of an empty list.
  auto seen = backend.requests_to("/me").at(0);
  EXPECT_EQ(seen.header("accept"), "*/*");
  EXPECT_EQ(seen.header("user-agent"), std::string(USER_AGENT));
  EXPECT_FALSE(seen.header("authorization"));
  EXPECT_FALSE(seen.header("x-request-id"));
  EXPECT_FALSE(seen.header("expect"));
}

// The table is built when the tests are registered, before any fixture exists. Each case therefore
// holds a function that gets the client and the backend's base URL once the test runs.
struct BrokenRequest {
  std::string name;
  std::function<Request(std::shared_ptr<Client>, const std::string& base)> build;
};
// gtest finds this overload by the argument's type and uses it to print the parameter. Without it
// a failure would show the raw bytes of the struct.
void PrintTo(const BrokenRequest& c, std::ostream* os) {
  *os << c.name;
}

class BuilderErrors : public UpstreamTest, public ::testing::WithParamInterface<BrokenRequest> {};

TEST_P(BuilderErrors, NeverReachTheWire) {
  Request request = GetParam().build(client, backend.base_url());
  // The builder functions do not throw or return a failure: they note it in the request, which can
  // still be passed along. send() then turns the noted error into InvalidRequest.
  EXPECT_TRUE(request.error.has_value());
  auto sent = send_now(std::move(request));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().cause, NoAnswer::Cause::InvalidRequest);
  // The cause alone would not show that nothing was sent, so the backend's record must be empty
  // too.
  EXPECT_TRUE(backend.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuilderErrors,
    ::testing::Values(
        BrokenRequest{"url_without_scheme",
                      [](auto c, auto&) { return new_request(c, "GET", "127.0.0.1/me"); }},
        BrokenRequest{"url_with_space", [](auto c, auto& b) { return new_request(c, "GET", b + "/a b"); }},
        BrokenRequest{"ftp_url", [](auto c, auto&) { return new_request(c, "GET", "ftp://127.0.0.1/x"); }},
        BrokenRequest{"method_with_space", [](auto c, auto& b) { return new_request(c, "G ET", b + "/me"); }},
        BrokenRequest{"value_with_line_break",
                      [](auto c, auto& b) {
                        // Written out as it stands, this value would end the X-A line and add a
                        // second header, X-B.
                        return with_header(new_request(c, "GET", b + "/me"), "X-A", "1\r\nX-B: 2");
                      }},
        BrokenRequest{
            "value_with_delete_byte",
            [](auto c, auto& b) { return with_header(new_request(c, "GET", b + "/me"), "X-A", "a\x7f"); }},
        BrokenRequest{
            "name_with_colon",
            [](auto c, auto& b) { return with_header(new_request(c, "GET", b + "/me"), "X:A", "1"); }},
        BrokenRequest{"empty_name",
                      [](auto c, auto& b) { return with_header(new_request(c, "GET", b + "/me"), "", "1"); }},
        BrokenRequest{
            "bearer_with_line_break",
            [](auto c, auto& b) { return with_bearer(new_request(c, "GET", b + "/me"), "tok\nen"); }},
        // A later good step does not clear the first error.
        BrokenRequest{"error_then_good_steps",
                      [](auto c, auto& b) {
                        // The line break in X sets the error; the valid Y header and the request
                        // id come after it and must leave it in place.
                        return with_request_id(
                            with_header(with_header(new_request(c, "GET", b + "/me"), "X", "\n"), "Y", "ok"));
                      }}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpstreamTest, JsonBodyKeepsAContentTypeThatIsThere) {
  backend.on("POST", "/echo", Reply::json(200, {}));
  Request request = with_json_body(with_header(get("/echo"), "Content-Type", "application/merge-patch+json"),
                                   server::Json{{"b", 1}, {"a", "x"}});
  // get() made this a GET. The method is a plain field that send() reads, so it can still be
  // changed after the headers and the body are set.
  request.method = "POST";
  ASSERT_TRUE(send_now(std::move(request)).has_value());
  auto seen = backend.requests_to("/echo").at(0);
  // The keys go out sorted, not in the order they were written above: b was given first, yet a
  // comes first on the wire.
  EXPECT_EQ(seen.body, R"({"a":"x","b":1})");
  EXPECT_EQ(seen.header("content-type"), "application/merge-patch+json");
  size_t content_types = 0;
  // header() gives one value and would not reveal a duplicate, so the matching names are counted;
  // each comparison adds 0 or 1.
  for (const auto& header : seen.headers) content_types += common::iequals_ascii(header.name, "content-type");
  EXPECT_EQ(content_types, 1u);
}

TEST_F(UpstreamTest, BodyWithoutContentTypeGetsNoneAdded) {
  backend.on("PUT", "/raw", Reply::json(200, {}));
  ASSERT_TRUE(
      send_now(with_body(new_request(client, "PUT", backend.base_url() + "/raw"), "hello")).has_value());
  auto seen = backend.requests_to("/raw").at(0);
  EXPECT_EQ(seen.body, "hello");
  EXPECT_FALSE(seen.header("content-type")) << "curl's form type must not be sent";
}

TEST(RequestIds, AreFreshVersionFourUuids) {
  // A null client is enough here because the requests are only built and inspected, never sent.
  Request a = with_request_id(new_request(nullptr, "GET", "https://api.example/x"));
  Request b = with_request_id(new_request(nullptr, "GET", "https://api.example/x"));
  // The third group must start with 4, the UUID version, and the fourth with 8, 9, a or b, whose
  // top two bits are the variant 10.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // This has to be an ASSERT, since the results of find() are dereferenced right below.
  ASSERT_TRUE(a.headers.find("x-request-id") && b.headers.find("x-request-id"));
  EXPECT_TRUE(std::regex_match(*a.headers.find("x-request-id"), uuid));
  EXPECT_NE(*a.headers.find("x-request-id"), *b.headers.find("x-request-id"));
}

TEST(BearerHeader, NeverShowsInPrintedRequests) {
  Request request = with_bearer(new_request(nullptr, "GET", "https://api.example/me"), "very-secret-token");
  std::ostringstream printed;
  printed << request;
  EXPECT_EQ(printed.str().find("very-secret-token"), std::string::npos);
  EXPECT_NE(printed.str().find("Authorization: <sensitive>"), std::string::npos);
  // Only the printed form hides the token. The stored header keeps the full value, because that is
  // what has to go out on the wire.
  EXPECT_EQ(*request.headers.find("authorization"), "Bearer very-secret-token");
}

TEST_F(UpstreamTest, MethodsAreSentByName) {
  for (const char* method : {"PUT", "PATCH", "DELETE", "POST"}) {
    SCOPED_TRACE(method);
    backend.on(method, "/thing", Reply::json(200, {}));
    auto sent = send_now(with_body(new_request(client, method, backend.base_url() + "/thing"),
                                   std::string("body of ") + method));
    ASSERT_TRUE(sent.has_value()) << sent.error().detail;
    // The calls run one after another, so the last recorded request is the one just sent.
    auto seen = backend.requests().back();
    EXPECT_EQ(seen.method, method);
    EXPECT_EQ(seen.body, std::string("body of ") + method);
  }
}

// An HTTP error status is not a failure of send(): 404 and 503 come back as a value just as 201
// does. Callers have to look at the status themselves.
TEST_F(UpstreamTest, StatusesOfEveryKindAreAnswers) {
  for (int status : {201, 204, 304, 400, 401, 404, 409, 500, 503}) {
    SCOPED_TRACE(status);
    // HTTP allows no body with 204 and 304, so these two get an empty text and the others get "x".
    backend.on("GET", "/s", Reply::text(status, status == 204 || status == 304 ? "" : "x"));
    auto sent = send_now(get("/s"));
    ASSERT_TRUE(sent.has_value()) << sent.error().detail;
    EXPECT_EQ(sent->status, status);
  }
}

TEST_F(UpstreamTest, AnswerHeadersAreKept) {
  backend.on("GET", "/h",
             Reply::json(200, {}).with_header("ETag", "\"v1\"").with_header("X-Print-Format", "escpos"));
  auto sent = send_now(get("/h"));
  ASSERT_TRUE(sent.has_value());
  // Names are looked up without regard to case: the backend sends ETag and the lookup asks for
  // etag.
  EXPECT_EQ(sent->headers.text("etag"), "\"v1\"");
  EXPECT_EQ(sent->headers.text("x-print-format"), "escpos");
  EXPECT_EQ(sent->headers.text("content-type"), "application/json");
}

struct FailureCase {
  std::string name;
  Reply reply;
  bool answered;  // a status arrived
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class Failures : public UpstreamTest, public ::testing::WithParamInterface<FailureCase> {};

// The point at which things go wrong decides where the caller sees it. A connection dropped before
// the status makes send() fail with Broken. Once a 200 has arrived send() succeeds, and a cut,
// non-JSON or empty body shows up only as a failure of read_json().
TEST_P(Failures, NoAnswerOrUnusableAnswer) {
  backend.on("GET", "/x", GetParam().reply);
  auto sent = send_now(get("/x"));
  if (!GetParam().answered) {
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().cause, NoAnswer::Cause::Broken) << sent.error().detail;
    return;
  }
  ASSERT_TRUE(sent.has_value()) << sent.error().detail;
  EXPECT_EQ(sent->status, 200);
  auto json = test::run_sync(runtime.executor(), read_json(*sent));
  EXPECT_FALSE(json.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, Failures,
                         ::testing::Values(FailureCase{"dropped_before_status", Reply::drop(), false},
                                           FailureCase{"body_cut_off",
                                                       Reply::cut_body(200, R"({"access_tok)"), true},
                                           FailureCase{"body_not_json", Reply::text(200, "<html>"), true},
                                           FailureCase{"empty_body", Reply::text(200, ""), true}),
                         [](const auto& info) { return info.param.name; });

// The fake backend's failures of one request as this client sees them, on a new connection and on
// one that carried a request before. The client sends a request once more by itself when a
// kept-alive connection closes before any answer, so there a lost answer applies a request twice
// unless its key stops it.
struct FaultCase {
  std::string name;
  test::Fault fault;
  bool kept_alive;
  std::optional<int> status;  // none: no answer
  // Looked at only when a status is expected; the cases without an answer set it to false.
  bool body_whole;
  int applied;      // times the backend applied the request
  size_t recorded;  // times the backend recorded it
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class InjectedFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  Sent send_now(Request request) { return test::run_sync(runtime.executor(), send(std::move(request))); }

  common::Runtime runtime{2, 1};
  // gtest sets the parameter before it constructs the fixture, so GetParam() can be used in a
  // member initializer to choose the backend's mode.
  FakeBackend backend{{.keep_alive = GetParam().kept_alive}};
  std::shared_ptr<Client> client = build_backend_client(runtime.executor(), no_proxy());
};

TEST_P(InjectedFaults, AreWhatTheClientSees) {
  const FaultCase& c = GetParam();
  // The backend calls the handler while this thread waits for the answer, so the count must not
  // depend on both being the same thread.
  std::atomic<int> applied{0};
  backend.on("POST", "/op", [&applied](const test::Recorded&) {
    ++applied;
    return Reply::json(201, {{"id", "op-1"}, {"note", std::string(40, 'x')}});
  });
  backend.on("GET", "/warm", Reply::json(200, {}));
  // The warm-up call leaves an open connection in the client, so the POST below travels on one
  // that has already carried a request. It goes to another path and comes before fail(), so it
  // cannot use up the fault.
  if (c.kept_alive) {
    ASSERT_TRUE(send_now(new_request(client, "GET", backend.base_url() + "/warm")));
  }
  // nth counts from zero, so this hits the first request to /op. The fault is spent after that,
  // which is why a resend can succeed.
  backend.fail({.fault = c.fault, .nth = 0, .path = "/op"});

  auto sent = send_now(with_body(new_request(client, "POST", backend.base_url() + "/op"), "{}"));
  EXPECT_TRUE(backend.failure_reached());
  // applied and recorded differ on purpose: a dropped request is recorded without its handler
  // running, while a refused one is not even recorded.
  EXPECT_EQ(applied.load(), c.applied);
  EXPECT_EQ(backend.requests_to("/op").size(), c.recorded);
  if (!c.status) {
    ASSERT_FALSE(sent.has_value()) << sent->status;
    EXPECT_EQ(sent.error().cause, NoAnswer::Cause::Broken) << sent.error().detail;
    return;
  }
  ASSERT_TRUE(sent.has_value()) << sent.error().detail;
  EXPECT_EQ(sent->status, *c.status);
  EXPECT_EQ(test::run_sync(runtime.executor(), read_body(*sent)).has_value(), c.body_whole);
}

using test::Fault;
// With drop on a kept-alive connection, the first POST is recorded but not applied; the client
// resends and the second is applied, giving 201, applied 1, recorded 2. With commit_then_drop the
// first POST is applied as well, giving 2 and 2. A cut body is not resent, because its status has
// already arrived. Refuse ends as Broken, unlike a port where nothing listens, which is
// Unreachable.
INSTANTIATE_TEST_SUITE_P(
    Table, InjectedFaults,
    ::testing::Values(FaultCase{"drop", Fault::Drop, false, std::nullopt, false, 0, 1},
                      FaultCase{"drop_kept_alive_is_sent_again", Fault::Drop, true, 201, true, 1, 2},
                      FaultCase{"cut_body", Fault::CutBody, false, 201, false, 1, 1},
                      FaultCase{"cut_body_kept_alive", Fault::CutBody, true, 201, false, 1, 1},
                      FaultCase{"server_error", Fault::ServerError, false, 503, true, 0, 1},
                      FaultCase{"refuse", Fault::Refuse, false, std::nullopt, false, 0, 0},
                      FaultCase{"refuse_kept_alive_also_refuses_the_resend", Fault::Refuse, true,
                                std::nullopt, false, 0, 0},
                      FaultCase{"commit_then_drop", Fault::CommitThenDrop, false, std::nullopt, false, 1, 1},
                      FaultCase{"commit_then_drop_kept_alive_applies_twice", Fault::CommitThenDrop, true, 201,
                                true, 2, 2}),
    [](const auto& info) { return info.param.name; });

// With nth = 1 the calls run as follows: GET /other does not count, the first POST is number 0 and
// gets 201, the second GET does not count either, the second POST is number 1 and gets 503, and
// the third POST gets 201 because the fault is spent.
TEST_F(UpstreamTest, AFailureCountsOnlyTheRequestsToItsPathAndIsUsedOnce) {
  backend.on("POST", "/op", Reply::json(201, {}));
  backend.on("GET", "/other", Reply::json(200, {}));
  backend.fail({.fault = test::Fault::ServerError, .nth = 1, .path = "/op"});
  auto status = [&](Request request) {
    Sent sent = send_now(std::move(request));
    // Zero stands for no answer, as no HTTP status has that value.
    return sent ? sent->status : 0;
  };
  auto post = [&] { return with_body(new_request(client, "POST", backend.base_url() + "/op"), "{}"); };
  EXPECT_EQ(status(get("/other")), 200);
  EXPECT_EQ(status(post()), 201);
  EXPECT_FALSE(backend.failure_reached());
  EXPECT_EQ(status(get("/other")), 200);
  EXPECT_EQ(status(post()), 503);
  ASSERT_TRUE(backend.failure_reached());
  EXPECT_EQ(backend.failed_request()->path, "/op");
  EXPECT_EQ(status(post()), 201);
}

TEST_F(UpstreamTest, NothingListeningIsUnreachable) {
  // Relies on nothing listening on this loopback port. The connection itself fails, so the cause
  // is Unreachable and not Broken.
  auto sent = send_now(new_request(client, "GET", "http://127.0.0.1:9/me"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().cause, NoAnswer::Cause::Unreachable);
}

TEST_F(UpstreamTest, RedirectsAreFollowedUpToTen) {
  backend.on("GET", "/end", Reply::json(200, {{"done", true}}));
  // Builds a chain in which each hop points to the one below it and /hop1 points to /end. Starting
  // at /hop10 therefore takes exactly ten redirects and starting at /hop11 takes eleven, one on
  // each side of the limit.
  for (int hop = 1; hop <= 11; ++hop) {
    std::string next = hop == 1 ? "/end" : "/hop" + std::to_string(hop - 1);
    backend.on("GET", "/hop" + std::to_string(hop), Reply::text(302, "").with_header("Location", next));
  }
  auto ten = send_now(get("/hop10"));
  ASSERT_TRUE(ten.has_value()) << ten.error().detail;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(body_of(*ten), R"({"done":true})");

  auto eleven = send_now(get("/hop11"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().cause, NoAnswer::Cause::TooManyRedirects);
}

TEST_F(UpstreamTest, ARedirectWithoutLocationIsTheAnswer) {
  backend.on("GET", "/nowhere", Reply::text(302, "moved"));
  auto sent = send_now(get("/nowhere"));
  ASSERT_TRUE(sent.has_value());
  // With no Location there is nowhere to go, so the 302 is handed to the caller as it is and does
  // not become an error.
  EXPECT_EQ(sent->status, 302);
}

TEST_F(UpstreamTest, ATimeOutIsNoAnswerAndOnlyWhereSet) {
  // The delay is far above the 100 ms bound and still short enough for the second call to wait it
  // out.
  backend.on("GET", "/slow", Reply::json(200, {}).after(std::chrono::milliseconds(1500)));
  auto bounded = send_now(with_timeout(get("/slow"), std::chrono::milliseconds(100)));
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error().cause, NoAnswer::Cause::TimedOut);
  // Without a bound of its own the call waits as long as the connection stays open.
  auto unbounded = send_now(get("/slow"));
  ASSERT_TRUE(unbounded.has_value()) << unbounded.error().detail;
  EXPECT_EQ(unbounded->status, 200);
}

TEST_F(UpstreamTest, ACancelledSendLeavesTheClientUsable) {
  using namespace asio::experimental::awaitable_operators;
  backend.on("GET", "/slow", Reply::json(200, {}).after(std::chrono::seconds(5)));
  backend.on("GET", "/fast", Reply::json(200, {}));
  // The lambda's captures live in the closure and not in the coroutine frame, so race must outlive
  // the coroutine it returns. It does, because run_sync blocks until the coroutine is done.
  auto race = [this]() -> asio::awaitable<size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    // The || operator cancels the loser and waits for it to end before it resumes. Index 1 means
    // that the timer won, so send() was cancelled while its answer was still seconds away.
    auto won = co_await (send(get("/slow")) || timer.async_wait(asio::use_awaitable));
    co_return won.index();
  };
  EXPECT_EQ(test::run_sync(runtime.executor(), race()), 1u);
  auto sent = send_now(get("/fast"));
  ASSERT_TRUE(sent.has_value()) << sent.error().detail;
  EXPECT_EQ(sent->status, 200);
}

TEST(ClientLifetime, ATransferUnderWayWhenTheRuntimeStopsLetsGoOfTheClient) {
  FakeBackend backend;
  backend.on("GET", "/slow", Reply::json(200, {}).after(std::chrono::seconds(3)));
  // Watches the client without owning it, so it expires once the last owner has let go.
  std::weak_ptr<Client> weak;
  {
    common::Runtime runtime{2, 1};
    std::shared_ptr<Client> client = build_backend_client(runtime.executor(), no_proxy());
    weak = client;
    // The caller's coroutine holds the client while it waits, as a request task does.
    common::spawn_detached(runtime.executor(),
                           [](std::shared_ptr<Client> held, std::string url) -> asio::awaitable<void> {
                             (void)co_await send(new_request(held, "GET", url));
                           }(std::move(client), backend.base_url() + "/slow"));
    // Stopping earlier could hit a transfer that has not started. Once the backend has recorded
    // the request, the transfer is certainly waiting for its delayed reply.
    ASSERT_TRUE(test::wait_until([&] { return backend.requests_to("/slow").size() == 1; }));
    runtime.stop();
  }
  EXPECT_TRUE(weak.expired()) << "the waiting transfer kept the client and itself alive";
}

TEST_F(UpstreamTest, ConnectionsAreReused) {
  backend.on("GET", "/me", Reply::json(200, {}));
  // The calls must follow one another, since overlapping calls could rightly use several
  // connections.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send_now(get("/me")).has_value());
  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 5u);
  // remote_port is the client's end as the backend sees it; the same port on all five requests
  // means the same connection.
  for (const auto& r : seen) EXPECT_EQ(r.remote_port, seen[0].remote_port) << "a new connection per call";
}

TEST_F(UpstreamTest, LargeBodiesTravelWhole) {
  // Several megabytes make curl stop reading before the socket is empty, which an edge-triggered
  // reactor must not lose.
  std::string big(6 * 1024 * 1024, 'x');
  // Puts a changing letter at the start of every 4096-byte block: a at 0, b at 4096, and a again
  // after 26 blocks. Lost or swapped data is then more likely to show than in a run of equal
  // bytes.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  backend.on("GET", "/big", Reply::text(200, big, "application/octet-stream"));
  backend.on("POST", "/upload", [](const test::Recorded& r) {
    return Reply::json(200, {{"size", r.body.size()}});
  });
  auto down = send_now(get("/big"));
  ASSERT_TRUE(down.has_value()) << down.error().detail;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of several
  // megabytes.
  EXPECT_TRUE(body_of(*down) == big);
  auto up = send_now(with_body(new_request(client, "POST", backend.base_url() + "/upload"), big));
  ASSERT_TRUE(up.has_value()) << up.error().detail;
  // 6 * 1024 * 1024 is 6291456. For the upload only the length is checked, not the content.
  EXPECT_EQ(body_of(*up), R"({"size":6291456})");
}

TEST_F(UpstreamTest, ManyConcurrentCallsAllComplete) {
  // Echoes the query, so that an answer delivered to the wrong call is noticed.
  backend.on("GET", "/n", [](const test::Recorded& r) { return Reply::text(200, r.query); });
  std::vector<std::future<Sent>> pending;
  for (int i = 0; i < 40; ++i) {
    // use_future starts the call and returns at once, so all 40 are started before the first one
    // is waited for.
    pending.push_back(
        asio::co_spawn(runtime.executor(), send(get("/n?i=" + std::to_string(i))), asio::use_future));
  }
  for (int i = 0; i < 40; ++i) {
    // The bound turns a call that never completes into a failed test instead of a hang.
    ASSERT_EQ(pending[i].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Sent sent = pending[i].get();
    ASSERT_TRUE(sent.has_value()) << sent.error().detail;
    EXPECT_EQ(body_of(*sent), "i=" + std::to_string(i));
  }
}

class TlsTest : public ::testing::Test {
 protected:
  // Builds a client for each call, because the trusted roots are given when the client is built.
  Sent send_with(ClientOptions options, std::string url) {
    auto client = build_backend_client(runtime.executor(), std::move(options));
    return test::run_sync(runtime.executor(), send(new_request(client, "GET", std::move(url))));
  }
  common::Runtime runtime{2, 1};
  FakeBackend backend{{.tls = true}};
};

TEST_F(TlsTest, ATrustedCertificateIsAccepted) {
  backend.on("GET", "/me", Reply::json(200, {}));
  auto sent = send_with(no_proxy(backend.ca_pem()), backend.base_url() + "/me");
  ASSERT_TRUE(sent.has_value()) << sent.error().detail;
  EXPECT_EQ(sent->status, 200);
}

TEST_F(TlsTest, AnUntrustedCertificateIsNoAnswer) {
  backend.on("GET", "/me", Reply::json(200, {}));
  auto sent = send_with(no_proxy(), backend.base_url() + "/me");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().cause, NoAnswer::Cause::Tls) << sent.error().detail;
  // The handshake fails before any HTTP is written, so the backend has no request to record.
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(TlsTest, TheHostNameIsVerified) {
  // The certificate names 127.0.0.1 only; "localhost" reaches the same server under another name.
  auto sent =
      send_with(no_proxy(backend.ca_pem()), "https://localhost:" + std::to_string(backend.port()) + "/me");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().cause, NoAnswer::Cause::Tls) << sent.error().detail;
}

TEST_F(TlsTest, TheSystemStoreIsNotConsulted) {
  test::TempDir dir;
  std::string bundle = (dir.path() / "roots.pem").string();
  // The temporary stream is closed at the end of this statement, so the bundle is completely
  // written before the client could open it.
  std::ofstream(bundle) << backend.ca_pem();
  // Both variables name a bundle under which the backend's certificate would pass, so a client
  // that took its roots from them would get a 200 here.
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);
  auto sent = send_with(no_proxy(), backend.base_url() + "/me");
  // Cleared before the checks, since a failing ASSERT leaves the function at once and would leave
  // the variables set for later tests.
  unsetenv("SSL_CERT_FILE");
  unsetenv("CURL_CA_BUNDLE");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().cause, NoAnswer::Cause::Tls);
}

TEST(BuiltInRoots, HoldThePublicAuthorities) {
  common::Runtime runtime{1, 1};
  // No extra roots are given, so the client has to be built from the built-in ones alone. Nothing
  // is sent.
  EXPECT_TRUE(try_build_client(runtime.executor(), no_proxy()).has_value());
}

struct ProxyEnvCase {
  // Variables to set for the case. The expected settings beside them are listed in the order http,
  // https, all, no_proxy.
  std::vector<std::pair<std::string, std::string>> env;
  ProxySettings expected;
};
void PrintTo(const ProxyEnvCase& c, std::ostream* os) {
  for (const auto& [k, v] : c.env) *os << k << "=" << v << " ";
}

class ProxyEnvironment : public ::testing::TestWithParam<ProxyEnvCase> {
 protected:
  static constexpr const char* NAMES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  // Clears all eight names first, so that a case sees only the variables it sets itself. The old
  // value is copied into a string before unsetenv, which may invalidate the pointer from getenv.
  void SetUp() override {
    for (const char* name : NAMES) {
      if (const char* value = std::getenv(name)) m_saved.emplace_back(name, value);
      unsetenv(name);
    }
  }
  // Clears before restoring, so that a variable set by the case but absent before it does not
  // remain.
  void TearDown() override {
    for (const char* name : NAMES) unsetenv(name);
    for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_P(ProxyEnvironment, IsReadInEitherCase) {
  for (const auto& [name, value] : GetParam().env) setenv(name.c_str(), value.c_str(), 1);
  ProxySettings read = ProxySettings::from_environment();
  EXPECT_EQ(read.http, GetParam().expected.http);
  EXPECT_EQ(read.https, GetParam().expected.https);
  EXPECT_EQ(read.all, GetParam().expected.all);
  EXPECT_EQ(read.no_proxy, GetParam().expected.no_proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyEnvironment,
    ::testing::Values(
        ProxyEnvCase{{}, {}}, ProxyEnvCase{{{"HTTP_PROXY", "http://p:1"}}, {"http://p:1", "", "", ""}},
        ProxyEnvCase{{{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:1"}},
                     {"http://low:1", "", "", ""}},
        ProxyEnvCase{
            {{"HTTPS_PROXY", "http://s:2"}, {"ALL_PROXY", "socks5://a:3"}, {"NO_PROXY", "api.example"}},
            {"", "http://s:2", "socks5://a:3", "api.example"}},
        ProxyEnvCase{{{"https_proxy", "http://s:2"}, {"all_proxy", "http://a:3"}, {"no_proxy", "*"}},
                     {"", "http://s:2", "http://a:3", "*"}}));

TEST(ProxyChoice, GoesByTheSchemeThenFallsBackToAll) {
  ProxySettings settings{"http://h:1", "http://s:2", "http://a:3", ""};
  EXPECT_EQ(settings.for_url("http://api.example/x"), "http://h:1");
  EXPECT_EQ(settings.for_url("HTTPS://api.example/x"), "http://s:2");
  // An empty entry counts as not set, so the same kind of URL now falls back to the entry for all
  // schemes.
  settings.https.clear();
  EXPECT_EQ(settings.for_url("https://api.example/x"), "http://a:3");
}

TEST(Proxying, CallsGoThroughTheProxyUnlessExcepted) {
  common::Runtime runtime{2, 1};
  FakeBackend proxy;    // answers proxied requests itself
  FakeBackend backend;  // reached directly when excepted
  // For plain HTTP a proxy gets the whole URL in the request line, so the route is registered
  // under the full URL and not just the path. The .invalid domain is reserved and does not
  // resolve, so this call can succeed only through the proxy.
  proxy.on("GET", "http://backend.invalid/me", Reply::json(200, {{"via", "proxy"}}));
  backend.on("GET", "/me", Reply::json(200, {{"via", "direct"}}));

  auto through = build_backend_client(runtime.executor(), {ProxySettings{proxy.base_url(), "", "", ""}, ""});
  auto sent =
      test::run_sync(runtime.executor(), send(new_request(through, "GET", "http://backend.invalid/me")));
  ASSERT_TRUE(sent.has_value()) << sent.error().detail;
  EXPECT_EQ(proxy.requests().at(0).header("host"), "backend.invalid");

  auto excepted =
      build_backend_client(runtime.executor(), {ProxySettings{proxy.base_url(), "", "", "127.0.0.1"}, ""});
  sent = test::run_sync(runtime.executor(), send(new_request(excepted, "GET", backend.base_url() + "/me")));
  ASSERT_TRUE(sent.has_value()) << sent.error().detail;
  EXPECT_EQ(backend.count("GET", "/me"), 1u);
  // Still the one request from the first call, so the excepted call did not pass through the
  // proxy.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

struct IntCase {
  std::string text;
  std::optional<uint64_t> value;
  // Used only when value is empty. The default lets the table spell out the error just for the
  // negative numbers.
  IntError error = IntError::InvalidType;
};
void PrintTo(const IntCase& c, std::ostream* os) {
  *os << c.text;
}

class IntegerRule : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerRule, AcceptsOnlyPlainUnsignedIntegers) {
  auto read = read_json_int(GetParam().text);
  if (GetParam().value) {
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, *GetParam().value);
  } else {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), GetParam().error);
  }
}

// The form decides, not the numeric value: 3600.0 and 36e2 are whole numbers yet are rejected as
// InvalidType, while whitespace around the digits is accepted. 18446744073709551615 is the largest
// uint64_t; one more is InvalidType as well. A minus sign gives InvalidValue, even for -0.
INSTANTIATE_TEST_SUITE_P(Table, IntegerRule,
                         ::testing::Values(IntCase{"3600", 3600}, IntCase{" \t\n3600\r\n", 3600},
                                           IntCase{"0", 0},
                                           IntCase{"18446744073709551615", 18446744073709551615ull},
                                           IntCase{"-1", std::nullopt, IntError::InvalidValue},
                                           IntCase{"-0", std::nullopt, IntError::InvalidValue},
                                           IntCase{"3600.0", std::nullopt}, IntCase{"36e2", std::nullopt},
                                           IntCase{"18446744073709551616", std::nullopt},
                                           IntCase{"\"3600\"", std::nullopt}, IntCase{"null", std::nullopt},
                                           IntCase{"true", std::nullopt}, IntCase{"", std::nullopt}));

}  // namespace

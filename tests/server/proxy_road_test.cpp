// The backend road's state: token refresh before expiry and after a 401, what is written through to
// the offline cache, the company's use, the cash-shift close guard, and every way of losing the
// backend ending in the offline answer with the online flag cleared.
#include <future>

#include "proxy_fixture.h"
#include "server/router.h"
#include "support/closed_port.h"

namespace {

using namespace proxy_test;
using server::Json;
using test::Recorded;
using test::Reply;

// The appended "2" keeps this apart from token_for("u1"), so a handler can tell from the
// authorization header alone whether a request was sent with the token from the refresh.
const std::string RENEWED = token_for("u1") + "2";
// The pair brings a new refresh token, "r2", while AfterUnauthorized expects the refresh request
// itself to present "r1".
const Json RENEWED_PAIR = {{"access_token", RENEWED}, {"refresh_token", "r2"}, {"expires_in", 3600}};

// ---- refresh -------------------------------------------------------------------------------------

struct ExpiryCase {
  std::string name;
  int64_t expires_in;  // of the access token, from now
  bool refreshes;
};
void PrintTo(const ExpiryCase& c, std::ostream* os) {
  *os << c.name;
}

class RefreshBeforeSending : public ProxyTest, public ::testing::WithParamInterface<ExpiryCase> {};

// The expiry is set relative to now and can only come closer while the test runs, so a slow run
// cannot push the 5 s row past the bound: at most 5 s are left when the request is made, and a
// refresh is due. With 3600 s left the stored token goes out as it is.
TEST_P(RefreshBeforeSending, WhenTheTokenExpiresWithinFiveSeconds) {
  backend.on("POST", "/auth/refresh", Reply::json(200, RENEWED_PAIR));
  backend.on("GET", "/me", Reply::json(200, {{"id", 1}}));
  sign_in(static_cast<uint64_t>(offline::unix_now() + GetParam().expires_in));
  EXPECT_EQ(get("me").status, 200);
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), GetParam().refreshes ? 1u : 0u);
  auto sent = backend.requests_to("/me");
  // Fatal, because the next line indexes sent[0], which an empty vector does not have.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + (GetParam().refreshes ? RENEWED : ACCESS));
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshBeforeSending,
                         ::testing::Values(ExpiryCase{"long_expired", -100000, true},
                                           ExpiryCase{"expired_now", 0, true},
                                           ExpiryCase{"in_five_seconds", 5, true},
                                           ExpiryCase{"in_an_hour", 3600, false}),
                         [](const auto& info) { return info.param.name; });

// Expiry 0 is long past, so the refresh comes before /me. Its 401 ends the session, the caller
// gets a 401 worded by the server, and /me is not sent at all. The online flag stays on, because a
// refusal is still an answer from the backend.
TEST_F(ProxyTest, ARefusedRefreshEndsTheSession) {
  backend.on("POST", "/auth/refresh", Reply::json(401, {{"error", "revoked"}}));
  sign_in(0);
  auto answer = get("me", headers({{"x-vq-language", "en"}}));
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, R"({"error":"Session expired."})");
  EXPECT_EQ(backend.count("GET", "/me"), 0u);
  EXPECT_FALSE(app.server->session.is_signed_in());
  // The session is gone by now, so this second request gets the plain signed-out refusal, in
  // Spanish because it names no language.
  EXPECT_EQ(get("me").body, R"({"error":"No autenticado."})");
  EXPECT_TRUE(online());
}

struct UnauthorizedCase {
  std::string name;
  Reply refresh;
  Reply renewed_answer;  // to a call with the renewed token
  int status;
  std::string body;
  // Two when the refresh gave a new token and the request was sent again with it, one when it gave
  // none.
  size_t calls;  // to /me
  bool signed_in_after;
};
void PrintTo(const UnauthorizedCase& c, std::ostream* os) {
  *os << c.name;
}

class AfterUnauthorized : public ProxyTest, public ::testing::WithParamInterface<UnauthorizedCase> {};

// Here the token still looks good, so /me goes out first and the backend's 401 is what starts the
// refresh. What follows depends on the refresh: a new pair leads to one resend, no usable answer
// hands the first 401 on, and a refusal ends the session.
TEST_P(AfterUnauthorized, RefreshesOnceAndSendsOnceMore) {
  backend.on("POST", "/auth/refresh", GetParam().refresh);
  const Reply renewed_answer = GetParam().renewed_answer;
  // The old token gets a body of its own, "token viejo", so the body that reaches the caller shows
  // which of the two sends it came from.
  backend.on("GET", "/me", [renewed_answer](const Recorded& r) {
    return r.header("authorization") == "Bearer " + RENEWED ? renewed_answer
                                                            : Reply::json(401, {{"error", "token viejo"}});
  });
  sign_in();
  auto answer = get("me");
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.body, GetParam().body);
  EXPECT_EQ(backend.count("GET", "/me"), GetParam().calls);
  // One refresh holds for second_401_stands too: a 401 to the renewed token is passed on and does
  // not start another round, which could otherwise repeat without end.
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), 1u);
  auto refresh = backend.requests_to("/auth/refresh");
  // at() throws when no refresh was sent, so the test fails there instead of reading a missing
  // element.
  EXPECT_EQ(refresh.at(0).body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(app.server->session.is_signed_in(), GetParam().signed_in_after);
  EXPECT_TRUE(online());
}

// A 503 and a 400 from the refresh differ in effect. The 503 says nothing about the refresh token,
// so the user stays signed in and sees the backend's own "token viejo". The 400 is a refusal, so
// the session ends and the body is the server's "Sesión expirada.".
INSTANTIATE_TEST_SUITE_P(
    Table, AfterUnauthorized,
    ::testing::Values(
        UnauthorizedCase{"renewed", Reply::json(200, RENEWED_PAIR), Reply::json(200, {{"id", 1}}), 200,
                         R"({"id":1})", 2, true},
        UnauthorizedCase{"second_401_stands", Reply::json(200, RENEWED_PAIR),
                         Reply::json(401, {{"error", "tampoco"}}), 401, R"({"error":"tampoco"})", 2, true},
        UnauthorizedCase{"refresh_unavailable_passes_the_401", Reply::json(503, Json::object()),
                         Reply::json(200, Json::object()), 401, R"({"error":"token viejo"})", 1, true},
        UnauthorizedCase{"refresh_refused", Reply::json(400, Json::object()),
                         Reply::json(200, Json::object()), 401, R"({"error":"Sesión expirada."})", 1, false}),
    [](const auto& info) { return info.param.name; });

struct TogetherCase {
  std::string name;
  int64_t expires_in;  // of the shared access token, from now
  // Two when both requests wait for the refresh before sending, four when both are sent with the
  // old token, answered 401 and sent again.
  size_t calls;        // to /me by both requests
};
void PrintTo(const TogetherCase& c, std::ostream* os) {
  *os << c.name;
}

class Together : public ProxyTest, public ::testing::WithParamInterface<TogetherCase> {};

// Two overlapping requests share one session, and the refresh must run once for both. The one that
// waited has to notice that the pair was already renewed and use it, or it would send a second
// refresh.
TEST_P(Together, TwoRequestsRefreshOnce) {
  // Slow enough that the second request waits behind the first one's refresh.
  backend.on("POST", "/auth/refresh", Reply::json(200, RENEWED_PAIR).after(std::chrono::milliseconds(300)));
  backend.on("GET", "/me", [](const Recorded& r) {
    return r.header("authorization") == "Bearer " + RENEWED ? Reply::json(200, {{"id", 1}})
                                                            : Reply::json(401, Json::object());
  });
  sign_in(static_cast<uint64_t>(offline::unix_now() + GetParam().expires_in));
  std::vector<std::future<http::Answer>> answers;
  // Both coroutines are started before either result is awaited, so they can overlap. The
  // fixture's get() returns a finished answer and could not do that, which is why route() is
  // called here directly with the full /api/backend path.
  for (int i = 0; i < 2; ++i) {
    answers.push_back(
        asio::co_spawn(app.runtime->executor(),
                       server::route(app.app, app.server, http::Request{"GET", "/api/backend/me", {}, {}}),
                       asio::use_future));
  }
  for (auto& answer : answers) {
    // The bounded wait comes before get(), which would block for good if the two requests were
    // stuck waiting on each other.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get().status, 200);
  }
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), 1u);
  EXPECT_EQ(backend.count("GET", "/me"), GetParam().calls);
  // Adds up booleans, one per request to /me, so it counts those that carried the renewed token.
  size_t renewed = 0;
  for (const auto& sent : backend.requests_to("/me"))
    renewed += sent.header("authorization") == "Bearer " + RENEWED;
  EXPECT_EQ(renewed, 2u) << "both are sent with the renewed token";
}

// With expiring_token the refresh comes first, so /me sees 2 requests, both renewed. With
// both_answered_401 it sees 2 old and 2 renewed ones, 4 in all, still with a single refresh
// between them.
INSTANTIATE_TEST_SUITE_P(Table, Together,
                         ::testing::Values(TogetherCase{"expiring_token", 0, 2},
                                           TogetherCase{"both_answered_401", 3600, 4}),
                         [](const auto& info) { return info.param.name; });

// ---- write-through --------------------------------------------------------------------------------

struct CacheCase {
  std::string name;
  std::string method;
  std::string rest;
  Reply reply;
  std::optional<std::string> key;  // none: nothing is stored
  // The id from a path below companies/, such as "7"; empty for answers that belong to no company.
  std::string company;
  std::string body;
};
void PrintTo(const CacheCase& c, std::ostream* os) {
  *os << c.method << " " << c.rest;
}

class WriteThrough : public ProxyTest, public ::testing::WithParamInterface<CacheCase> {};

// Sends one call through to the backend and then reads the cache table directly, so the row is
// checked as stored and not as a later offline read would present it.
TEST_P(WriteThrough, KeepsGoodReadsUnderTheirPathAndQuery) {
  app.open_offline_store();
  sign_in();
  const CacheCase& c = GetParam();
  // The backend is stubbed by path without the query: "me?" gives "/me". With no '?' find()
  // returns npos and substr() keeps the whole string.
  const std::string path = "/" + c.rest.substr(0, c.rest.find('?'));
  backend.on(c.method, path, c.reply);
  call(c.method, c.rest);
  // Without this check, a row that expects nothing stored would also pass if the call had not gone
  // out at all.
  ASSERT_EQ(backend.requests().size(), 1u) << "sent to " << path;
  // Joins the columns with single spaces, so an empty company leaves two in a row: the "me" case
  // reads `me  {"id":1}`.
  auto stored = text_of("SELECT url || ' ' || company || ' ' || body FROM cache");
  if (!c.key) {
    EXPECT_FALSE(stored) << *stored;
    return;
  }
  EXPECT_EQ(stored, *c.key + " " + c.company + " " + c.body);
}

// The key is the decoded path with the query as received: "a%20b" is stored as "a b", but
// "filter[status]=a|b" stays as written. Storing takes a GET, status 200, a cached area, a JSON
// content type and a body that parses as JSON. The one exception is a 204 for the current cash
// shift, kept as "null", so that "no open shift" can be told from "not known"; a 204 for shift 3
// stores nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteThrough,
    ::testing::Values(
        CacheCase{"me", "GET", "me", Reply::json(200, {{"id", 1}}), "me", "", R"({"id":1})"},
        CacheCase{"companies", "GET", "companies", Reply::json(200, {1}), "companies", "", "[1]"},
        CacheCase{"business_types", "GET", "business-types", Reply::json(200, Json::object()),
                  "business-types", "", "{}"},
        CacheCase{"company_path_and_query", "GET", "companies/7/settings?x=1&y", Reply::json(200, {{"a", 1}}),
                  "companies/7/settings?x=1&y", "7", R"({"a":1})"},
        CacheCase{"empty_query", "GET", "me?", Reply::json(200, Json::object()), "me?", "", "{}"},
        CacheCase{"query_as_received", "GET", "companies/7/items?filter[status]=a|b",
                  Reply::json(200, Json::object()), "companies/7/items?filter[status]=a|b", "7", "{}"},
        CacheCase{"decoded_path", "GET", "companies/7/a%20b", Reply::json(200, Json::object()),
                  "companies/7/a b", "7", "{}"},
        CacheCase{"problem_json", "GET", "me", Reply::text(200, "{}", "application/problem+json"), "me", "",
                  "{}"},
        CacheCase{"current_cash_shift_empty", "GET", "companies/7/cash-shifts/current",
                  Reply::text(204, "", ""), "companies/7/cash-shifts/current", "7", "null"},
        CacheCase{"current_cash_shift", "GET", "companies/7/cash-shifts/current",
                  Reply::json(200, {{"id", 3}}), "companies/7/cash-shifts/current", "7", R"({"id":3})"},
        CacheCase{"other_empty_answer", "GET", "companies/7/cash-shifts/3", Reply::text(204, "", ""),
                  std::nullopt, "", ""},
        CacheCase{"area_outside_the_cache", "GET", "permissions", Reply::json(200, Json::object()),
                  std::nullopt, "", ""},
        CacheCase{"below_an_uncached_area", "GET", "me/devices", Reply::json(200, Json::object()),
                  std::nullopt, "", ""},
        CacheCase{"not_json", "GET", "me", Reply::text(200, "{}", "text/plain"), std::nullopt, "", ""},
        CacheCase{"json_type_that_is_not_json", "GET", "me", Reply::text(200, "<html>", "application/json"),
                  std::nullopt, "", ""},
        CacheCase{"created", "GET", "me", Reply::json(201, Json::object()), std::nullopt, "", ""},
        CacheCase{"error", "GET", "companies/7/items", Reply::json(500, Json::object()), std::nullopt, "",
                  ""},
        CacheCase{"post", "POST", "companies/7/settings", Reply::json(200, Json::object()), std::nullopt, "",
                  ""},
        CacheCase{"head", "HEAD", "me", Reply::json(200, Json::object()), std::nullopt, "", ""}),
    [](const auto& info) { return info.param.name; });

// A list answer is also taken apart into rows of the items table, keyed by company and id. The
// search query does not prevent that.
TEST_F(ProxyTest, AListReadAlsoRefreshesTheLocalRows) {
  app.open_offline_store();
  sign_in();
  backend.on("GET", "/companies/7/items",
             Reply::json(200, {{"data", Json::array({{{"id", "i1"}, {"name", "Pan"}, {"number", 12}}})}}));
  EXPECT_EQ(get("companies/7/items?search=pan").status, 200);
  EXPECT_EQ(text_of("SELECT name FROM items WHERE company = '7' AND id = 'i1'"), "Pan");
}

// The request is made offline and its answer ignored: the company is recorded even though nothing
// can be forwarded.
TEST_F(ProxyTest, RecordsTheCompanyBeforeAnythingElseHappens) {
  app.open_offline_store();
  sign_in();
  set_online(false);
  get("companies/9/items");
  EXPECT_TRUE(text_of("SELECT value FROM kv WHERE key = 'company:9'"));
  // Looks for any other company key, so recording one too many would fail as well.
  EXPECT_FALSE(text_of("SELECT value FROM kv WHERE key LIKE 'company:%' AND key <> 'company:9'"));
}

// There is no sign_in() here, so the request is refused and its company must leave no trace in the
// store.
TEST_F(ProxyTest, RefusedRequestsRecordNoCompany) {
  app.open_offline_store();
  get("companies/9/items");  // signed out
  EXPECT_FALSE(text_of("SELECT value FROM kv WHERE key = 'company:9'"));
}

// ---- the cash-shift close guard -------------------------------------------------------------------

struct Row {
  std::string company;
  std::string user;
  std::string status;
};

struct GuardCase {
  std::string name;
  // False leaves the server without a database, so there are no outbox rows to hold a close back.
  bool open_store;
  bool online;
  std::vector<Row> rows;
  std::string method;
  std::string rest;
  int status;  // 409 refused, 200 forwarded, 503 answered offline
};
void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.name;
}

class CloseGuard : public ProxyTest, public ::testing::WithParamInterface<GuardCase> {};

// The rows go into the outbox first, so the store has to be open before they are added. The
// request then meets the guard with the flag as the case sets it, and the status tells which way
// it went.
TEST_P(CloseGuard, WaitsForTheCompanysUnsentRows) {
  const GuardCase& c = GetParam();
  if (c.open_store) app.open_offline_store();
  for (const Row& row : c.rows) outbox_row(row.company, row.user, row.status);
  sign_in();
  set_online(c.online);
  const std::string path = "/" + c.rest;
  backend.on(c.method, path, Reply::json(200, {{"closed", true}}));
  // Rows that the backend will not take yet, when the outbox is sent first.
  backend.on("POST", "/companies/7/invoices", Reply::json(503, Json::object()));

  auto answer = call(c.method, c.rest, "{}", headers({{"Content-Type", "application/json"}}));
  EXPECT_EQ(answer.status, c.status);
  // A refusal by the guard has its own wording, which sets it apart from a 409 that the backend
  // might send.
  if (c.status == 409) {
    EXPECT_EQ(answer.body,
              R"({"error":"Esta caja tiene ventas sin enviar. Espera a que se sincronicen para cerrarla."})");
  }
  // Counts the close alone. In the refused online cases the outbox may have sent its invoice
  // first, so the backend can have seen other requests.
  EXPECT_EQ(backend.count(c.method, path), c.status == 200 ? 1u : 0u);
  if (!c.online) {
    EXPECT_TRUE(backend.requests().empty()) << "nothing is sent offline";
  }
}

const std::string CLOSE_PATH = "companies/7/cash-shifts/3/close";

// Only a "pending" row of the same company holds the close back, whichever user it belongs to;
// "issued", "held" and "failed" rows do not. The guard also needs a POST whose path ends exactly
// in "close": PUT, ".../close/now" and ".../closed" are forwarded despite a pending row. Offline
// the guard still comes first, giving 409 with a pending row and 503 without one.
INSTANTIATE_TEST_SUITE_P(
    Table, CloseGuard,
    ::testing::Values(
        GuardCase{"online_nothing_pending", true, true, {}, "POST", CLOSE_PATH, 200},
        GuardCase{"online_pending_not_taken", true, true, {{"7", USER, "pending"}}, "POST", CLOSE_PATH, 409},
        GuardCase{"another_users_row_counts", true, true, {{"7", "u2", "pending"}}, "POST", CLOSE_PATH, 409},
        GuardCase{"another_company_pending", true, true, {{"8", USER, "pending"}}, "POST", CLOSE_PATH, 200},
        GuardCase{"only_finished_rows",
                  true,
                  true,
                  {{"7", USER, "issued"}, {"7", USER, "held"}, {"7", USER, "failed"}},
                  "POST",
                  CLOSE_PATH,
                  200},
        GuardCase{"offline_pending", true, false, {{"7", USER, "pending"}}, "POST", CLOSE_PATH, 409},
        GuardCase{"offline_nothing_pending", true, false, {}, "POST", CLOSE_PATH, 503},
        GuardCase{"no_database", false, true, {}, "POST", CLOSE_PATH, 200},
        GuardCase{"not_a_post", true, true, {{"7", USER, "pending"}}, "PUT", CLOSE_PATH, 200},
        GuardCase{"longer_path", true, true, {{"7", USER, "pending"}}, "POST", CLOSE_PATH + "/now", 200},
        GuardCase{"other_action",
                  true,
                  true,
                  {{"7", USER, "pending"}},
                  "POST",
                  "companies/7/cash-shifts/3/closed",
                  200}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProxyTest, TheCloseRefusalIsInTheRequestsLanguage) {
  app.open_offline_store();
  outbox_row("7", USER, "pending");
  sign_in();
  // The 503 keeps the row pending after the attempt to send it, so the guard still has a reason to
  // refuse.
  backend.on("POST", "/companies/7/invoices", Reply::json(503, Json::object()));
  auto answer = call("POST", CLOSE_PATH, "{}", headers({{"x-vq-language", "en"}}));
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body,
            R"({"error":"This register has sales not yet sent. Wait for them to sync to close it."})");
}

// The counterpart of the refusal: the pending row is sent, the backend accepts it, and the close
// then goes through within the same request.
TEST_F(ProxyTest, TheCloseSendsTheOutboxFirstAndGoesOnWhenTheBackendTakesIt) {
  app.open_offline_store();
  outbox_row("7", USER, "pending");
  // Read before the call, because the expected idempotency key of the invoice is built from it:
  // "offline-" and then the ref.
  const std::optional<std::string> ref = text_of("SELECT ref FROM outbox");
  ASSERT_TRUE(ref);
  sign_in();
  backend.on("POST", "/companies/7/invoices", Reply::json(201, {{"id", "f1"}}));
  backend.on("POST", "/" + CLOSE_PATH, Reply::json(200, {{"closed", true}}));

  auto answer = call("POST", CLOSE_PATH, "{}", headers({{"Content-Type", "application/json"}}));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"closed":true})");
  EXPECT_EQ(text_of("SELECT status FROM outbox"), "issued");
  // The accepted row's company has its cached answers read again in between; only the writes count.
  std::vector<std::string> writes;
  for (const Recorded& sent : backend.requests()) {
    if (sent.method == "POST")
      writes.push_back(sent.path + " " + sent.header("idempotency-key").value_or("-"));
  }
  // The order matters as well as the content: the invoice has to arrive before the close. The
  // close was sent without an idempotency key, so it ends in "-".
  EXPECT_EQ(writes,
            (std::vector<std::string>{"/companies/7/invoices offline-" + *ref, "/" + CLOSE_PATH + " -"}));
  EXPECT_TRUE(online());
}

// ---- losing the backend ---------------------------------------------------------------------------

// A loopback port where nothing listens.
std::string refusing_base() {
  // A connection to such a port is refused at once, so this case needs no shortened time limit.
  return "http://127.0.0.1:" + std::to_string(test::closed_port());
}

// The first four lose the backend on the call itself, the next two on a refresh made before
// sending, and the last two after a 401, on the refresh or on the resend.
enum class Loss {
  Refused,
  Dropped,
  NeverAnswers,
  GoesQuietAfterTheHeaders,
  RefreshDropped,
  RefreshNeverAnswers,
  RefreshAfter401Dropped,
  ResendDropped
};

struct LossCase {
  std::string name;
  Loss loss;
  bool renewed = false;  // the refresh went through before the backend was lost
};
void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

class BackendLost : public ProxyTest, public ::testing::WithParamInterface<LossCase> {
 protected:
  // Each branch signs in itself, because the token's expiry is part of the scenario: sign_in(0)
  // forces a refresh before sending, while plain sign_in() lets /me go first.
  void lose_the_backend() {
    switch (GetParam().loss) {
      case Loss::Refused:
        app.server->upstream.base = refusing_base();
        sign_in();
        break;
      case Loss::Dropped:
        backend.on("GET", "/me", Reply::drop());
        sign_in();
        break;
      case Loss::NeverAnswers:
        // The 300 ms bound lies far below the 60 s delay of the reply, so it is the bound that
        // ends the wait.
        app.app->states().manage(
            std::make_shared<server::proxy::Limits>(server::proxy::Limits{std::chrono::milliseconds(300)}));
        backend.on("GET", "/me", Reply::json(200, Json::object()).after(std::chrono::seconds(60)));
        sign_in();
        break;
      case Loss::GoesQuietAfterTheHeaders:
        app.app->states().manage(
            std::make_shared<server::proxy::Limits>(server::proxy::Limits{std::chrono::milliseconds(300)}));
        // Two pieces 60 s apart: the answer begins but does not finish in time. Its "nuevo"
        // differs from the cached "guardado", so a partly received body could not pass for the
        // offline answer.
        backend.on("GET", "/me", Reply::trickle(200, R"({"id":"nuevo"})", 2, std::chrono::seconds(60)));
        sign_in();
        break;
      case Loss::RefreshDropped:
        backend.on("POST", "/auth/refresh", Reply::drop());
        sign_in(0);
        break;
      case Loss::RefreshNeverAnswers:
        app.app->states().manage(
            std::make_shared<server::proxy::Limits>(server::proxy::Limits{std::chrono::milliseconds(300)}));
        // The reply would be a good pair if it came in time. Since it does not, the stored tokens
        // have to stay as they were.
        backend.on("POST", "/auth/refresh", Reply::json(200, RENEWED_PAIR).after(std::chrono::seconds(60)));
        sign_in(0);
        break;
      case Loss::RefreshAfter401Dropped:
        backend.on("GET", "/me", Reply::json(401, Json::object()));
        backend.on("POST", "/auth/refresh", Reply::drop());
        sign_in();
        break;
      case Loss::ResendDropped:
        // Drops the connection for the renewed token alone, so the first send and the refresh both
        // work and the resend is what fails.
        backend.on("GET", "/me", [](const Recorded& r) {
          return r.header("authorization") == "Bearer " + RENEWED ? Reply::drop()
                                                                  : Reply::json(401, Json::object());
        });
        backend.on("POST", "/auth/refresh", Reply::json(200, RENEWED_PAIR));
        sign_in();
        break;
    }
  }
};

// However the backend is lost, the caller sees a plain 200 from the cache, marked by x-vq-offline.
// The session must survive, because losing the connection says nothing about the user's tokens.
TEST_P(BackendLost, EndsInTheOfflineAnswerAndClearsTheOnlineFlag) {
  app.open_offline_store();
  cache("me", "", R"({"id":"guardado"})");
  lose_the_backend();
  // Taken after lose_the_backend(), which is what signs in, and before the request that may renew
  // the pair.
  const std::optional<server::Tokens> before = app.server->session.tokens();

  auto answer = get("me");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"id":"guardado"})");
  EXPECT_EQ(answer.headers.text("x-vq-offline"), "1");
  EXPECT_FALSE(online());
  // Fatal, because tokens() is dereferenced just below.
  ASSERT_TRUE(app.server->session.is_signed_in());
  if (GetParam().renewed) {
    EXPECT_EQ(app.server->session.tokens()->access_token, RENEWED);
  } else {
    EXPECT_EQ(app.server->session.tokens(), before) << "a refresh without an answer changes nothing";
  }

  // What the offline store cannot answer is refused in the request's language.
  answer = call("DELETE", "companies/7/items/1", "", headers({{"x-vq-language", "en"}}));
  // The first request has already cleared the flag. A DELETE has no stored answer to fall back on,
  // so it is refused.
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"Could not reach the server."})");
}

// In resend_dropped the refresh has completed before the loss, so the new token must be kept
// although the request itself ended offline.
INSTANTIATE_TEST_SUITE_P(
    Table, BackendLost,
    ::testing::Values(LossCase{"connection_refused", Loss::Refused},
                      LossCase{"dropped_before_the_status_line", Loss::Dropped},
                      LossCase{"no_answer_within_the_bound", Loss::NeverAnswers},
                      LossCase{"quiet_after_the_headers_beyond_the_bound", Loss::GoesQuietAfterTheHeaders},
                      LossCase{"refresh_before_sending_dropped", Loss::RefreshDropped},
                      LossCase{"refresh_never_answers", Loss::RefreshNeverAnswers},
                      LossCase{"refresh_after_401_dropped", Loss::RefreshAfter401Dropped},
                      LossCase{"resend_dropped", Loss::ResendDropped, true}),
    [](const auto& info) { return info.param.name; });

// ---- slow lines ----------------------------------------------------------------------------------

// A forwarded call is bounded by how long nothing moves, not by how long it lasts: on a slow line
// that keeps moving, uploads and downloads that take several times the bound complete.
class SlowLine : public ProxyTest {
 protected:
  // Sets the longest quiet time that a forwarded call may have; each test calls it before its
  // request.
  void bound(std::chrono::milliseconds limit) {
    app.app->states().manage(std::make_shared<server::proxy::Limits>(server::proxy::Limits{limit}));
  }
};

TEST_F(SlowLine, ADownloadThatKeepsMovingCompletes) {
  bound(std::chrono::milliseconds(400));
  // Cut into ten pieces, this gives 2,000 bytes at a time, and the whole download lasts more than
  // three times the 400 ms bound.
  const std::string report(20'000, 'x');
  // Ten pieces 150 ms apart: about 1.5 s in all, never 400 ms without a byte.
  backend.on("GET", "/companies/7/reports/sales",
             Reply::trickle(200, report, 10, std::chrono::milliseconds(150))
                 .with_header("Content-Type", "text/csv"));
  sign_in();
  auto answer = get("companies/7/reports/sales");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, report);
  EXPECT_TRUE(online());
}

TEST_F(SlowLine, AnUploadThatKeepsMovingCompletes) {
  // 16 MiB taken in at 4 MiB/s: about 4 s in all. What the sender's socket buffer holds at the end
  // (at most 4 MiB here) drains within about a second, under the bound.
  test::FakeBackend slow({.read_rate = 4 << 20});
  slow.on("POST", "/companies/7/attachments", Reply::json(201, {{"ok", true}}));
  // Sends this test's traffic to the throttled backend in place of the fixture's own.
  app.server->upstream.base = slow.base_url();
  bound(std::chrono::milliseconds(2000));
  sign_in();
  // The largest body that is still forwarded. Its 4 s at this rate are twice the 2 s bound, so a
  // limit on total time would cut it off.
  const std::string upload(server::proxy::MAX_BODY, 'u');
  auto answer =
      call("POST", "companies/7/attachments", upload, headers({{"content-type", "application/pdf"}}));
  EXPECT_EQ(answer.status, 201);
  auto received = slow.requests_to("/companies/7/attachments");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body.size(), upload.size());
  EXPECT_TRUE(online());
}

// The flag is checked before the token: expiry 0 would call for a refresh, yet none is sent. /me
// comes from the cache, while the POST and the uncached read get 503.
TEST_F(ProxyTest, OfflineNothingReachesTheBackend) {
  app.open_offline_store();
  cache("me", "", R"({"id":"guardado"})");
  sign_in(0);  // would need a refresh
  set_online(false);
  EXPECT_EQ(get("me").body, R"({"id":"guardado"})");
  EXPECT_EQ(call("POST", "companies/7/invoices", "{}").status, 503);
  EXPECT_EQ(get("companies/7/cash-shifts/current").status, 503);
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_FALSE(online()) << "only a probe turns it on again";
}

// This 503 comes from the backend and is passed on with its own body. The flag follows whether the
// backend answered, not what it said.
TEST_F(ProxyTest, AnAnswerOfAnyStatusLeavesTheFlagOn) {
  backend.on("GET", "/me", Reply::json(503, {{"error", "mantenimiento"}}));
  sign_in();
  auto answer = get("me");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"mantenimiento"})");
  EXPECT_TRUE(online());
}

}  // namespace

// Sending the outbox to a fake backend: order, held-back companies, the outcome of every answer,
// other users' rows, lost connections, the refresh rules and flushes that run at the same time.
#include <future>

#include "support/wait.h"
#include "sync_fixture.h"

namespace {

using sync_test::Json;
using sync_test::Reply;
using sync_test::SyncFixture;

// Adds nothing to the shared fixture; it exists so that these tests run under the suite name
// Flush, apart from the parameterised FlushAnswer below.
class Flush : public SyncFixture {};

// A 503 defers a row, and the flush then skips the later rows of that company so that its
// operations never overtake each other. The hold is per company: row 3 belongs to B and still goes
// out in the same flush.
TEST_F(Flush, ADeferredRowHoldsBackItsCompanyWhileAnotherCompanyIsSent) {
  backend.on("POST", "/companies/A/invoices", Reply::json(503, {{"error", "en mantenimiento"}}));
  backend.on("POST", "/companies/B/invoices", Reply::json(201, {{"id", "inv-b"}}));
  const int64_t a1 = queue("A");
  const int64_t a2 = queue("A");
  const int64_t b3 = queue("B");
  flush();

  EXPECT_EQ(backend.count("POST", "/companies/A/invoices"), 1u) << "row 2 waits behind row 1";
  EXPECT_EQ(row(a1).status, "pending");
  EXPECT_EQ(row(a1).attempts, 1);
  EXPECT_EQ(row(a1).last_error, "en mantenimiento");
  // A row that was held back was not tried, so it is charged no attempt and gets no error text.
  EXPECT_EQ(row(a2).attempts, 0);
  EXPECT_EQ(row(a2).last_error, "");
  EXPECT_EQ(row(b3).status, "issued");
  EXPECT_EQ(row(b3).answer, R"({"id":"inv-b"})");
  // A 503 is still an answer, so the backend counts as reachable.
  EXPECT_TRUE(store().online.load());

  // Only the company with an accepted row gets its cached answers refreshed.
  EXPECT_EQ(backend.count("GET", "/companies/B/settings"), 1u);
  EXPECT_EQ(backend.count("GET", "/companies/A/settings"), 0u);

  // The next flush starts again with row 1, with the same key.
  backend.on("POST", "/companies/A/invoices", Reply::json(201, {}));
  flush();
  std::vector<test::Recorded> sends = backend.requests_to("/companies/A/invoices");
  // Three sends over both flushes: row 1 answered 503, row 1 again answered 201, then row 2, which
  // was free to go once row 1 was accepted. The equal keys of the first two let a backend
  // recognise the repeat as the same operation.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].header("Idempotency-Key"), sends[1].header("Idempotency-Key"));
  EXPECT_EQ(Json::parse(sends[2].body)["offline"]["ref"], row(a2).ref);
  EXPECT_EQ(row(a2).status, "issued");
}

TEST_F(Flush, SendsEachRowAsStoredWithItsOwnKey) {
  backend.on("POST", "/companies/7/invoices", Reply::json(201, {}));
  backend.on("POST", "/companies/7/cash-shifts/s1/movements", Reply::json(201, {}));
  const int64_t sale = queue("7");
  const int64_t movement = queue("7", "u1", "cash_movement");
  flush();
  // An accepted row also causes GETs that refresh the company's cached answers, so the sends are
  // picked out by method before they are counted.
  std::vector<test::Recorded> posts;
  for (const test::Recorded& r : backend.requests()) {
    if (r.method == "POST") posts.push_back(r);
  }
  ASSERT_EQ(posts.size(), 2u);
  for (size_t i = 0; i < posts.size(); ++i) {
    // Rows go out in the order they were queued, so post 0 is the sale and post 1 the movement.
    const offline::OutboxRow sent = row(i == 0 ? sale : movement);
    SCOPED_TRACE(sent.path);
    EXPECT_EQ(posts[i].path, "/" + sent.path);
    EXPECT_EQ(posts[i].body, sent.body);
    EXPECT_EQ(posts[i].header("Idempotency-Key"), "offline-" + sent.ref);
    EXPECT_EQ(posts[i].header("Authorization"), "Bearer " + sync_test::token_for("u1"));
    EXPECT_EQ(posts[i].header("Content-Type"), "application/json");
    EXPECT_EQ(posts[i].header("X-Request-ID")->size(), 36u);
  }
  // The request id belongs to one request, unlike the idempotency key, which stays with the row
  // across retries.
  EXPECT_NE(posts[0].header("X-Request-ID"), posts[1].header("X-Request-ID"));
}

TEST_F(Flush, ARowGoesOutUnderTheWebClientsKeyThatAnOnlineAttemptCarried) {
  backend.on("POST", "/companies/7/invoices", Reply::json(201, {}));
  struct Case {
    std::string stored;
    bool kept;  // sent under the stored key, else under "offline-" and the ref
  };
  // The limit lies between 100 and 101 characters: the first is kept, the second replaced. An
  // underscore or a space also disqualifies a key, and an empty one means that none was stored. In
  // each of these cases the row goes out under "offline-" and its ref.
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"3f2c9a4e-0b1d-4c55-9e2a-7d1f00c0ffee", true},
                                         {std::string(100, 'k'), true},
                                         // keys that a forwarded call never carries
                                         {std::string(101, 'k'), false},
                                         {"caja_1", false},
                                         {"caja 1", false}}) {
    SCOPED_TRACE(c.stored);
    const int64_t id = queue("7", "u1", "invoice", c.stored);
    flush();
    const std::vector<test::Recorded> sends = backend.requests_to("/companies/7/invoices");
    ASSERT_FALSE(sends.empty());
    // The backend keeps the requests of the earlier cases, so the last one is this case's. The
    // earlier rows are already issued by then and are not sent again.
    EXPECT_EQ(sends.back().header("Idempotency-Key"), c.kept ? c.stored : "offline-" + row(id).ref);
    EXPECT_EQ(row(id).status, "issued");
  }
}

// One backend answer and the state it must leave in a row that is sent once. The answer field is
// the stored body of an accepted row and stays empty for a refused or deferred one.
struct AnswerCase {
  std::string name;
  Reply reply;
  std::string status;  // of the row afterwards
  int attempts;
  std::string last_error;
  std::string answer;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class FlushAnswer : public SyncFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(FlushAnswer, EndsTheRowAsTheTablesSay) {
  const AnswerCase& c = GetParam();
  backend.on("POST", "/companies/7/invoices", c.reply);
  const int64_t id = queue("7");
  flush();
  offline::OutboxRow after = row(id);
  EXPECT_EQ(after.status, c.status);
  EXPECT_EQ(after.attempts, c.attempts);
  EXPECT_EQ(after.last_error, c.last_error);
  EXPECT_EQ(after.answer, c.answer);
  EXPECT_TRUE(store().online.load()) << "an answer of any status leaves the flag";
}

// The default text is what most cases expect in last_error. An empty code is still sent as a
// field, so those cases rest on the status alone.
Reply refusal(int status, const std::string& code, const std::string& text = "rechazada") {
  return Reply::json(status, {{"code", code}, {"error", text}});
}

// The status alone does not decide. A 202 is held, and so is a 200 or 201 whose offline status
// says held or discarded. For 400, 404, 409 and 422 the code chooses: 422 with ECF_NO_SEQUENCE
// stays pending for a later try, while 422 with VALIDATION fails for good. 402, 403, 408, 429, 500
// and 503 stay pending. A body that is not JSON gives an empty last_error.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FlushAnswer,
    ::testing::Values(
        AnswerCase{"issued_201", Reply::json(201, {{"id", "f1"}}), "issued", 1, "", R"({"id":"f1"})"},
        AnswerCase{"held_202", Reply::json(202, Json::object()), "held", 1, "", "{}"},
        AnswerCase{"held_discarded", Reply::json(200, {{"offline", {{"status", "discarded"}}}}), "held", 1,
                   "", R"({"offline":{"status":"discarded"}})"},
        AnswerCase{"held_held", Reply::json(201, {{"offline", {{"status", "held"}}}}), "held", 1, "",
                   R"({"offline":{"status":"held"}})"},
        AnswerCase{"ref_taken", refusal(409, "OFFLINE_REF_TAKEN", "ya enviada"), "failed", 1, "ya enviada",
                   ""},
        AnswerCase{"conflict_other", refusal(409, "STALE"), "pending", 1, "rechazada", ""},
        AnswerCase{"not_ready_422", refusal(422, "ECF_UNAVAILABLE"), "pending", 1, "rechazada", ""},
        AnswerCase{"no_sequence", refusal(422, "ECF_NO_SEQUENCE"), "pending", 1, "rechazada", ""},
        AnswerCase{"no_shift", refusal(400, "OFFLINE_NO_SHIFT"), "pending", 1, "rechazada", ""},
        AnswerCase{"not_linked", refusal(422, "ECF_NOT_LINKED"), "pending", 1, "rechazada", ""},
        AnswerCase{"not_configured", refusal(404, "ECF_NOT_CONFIGURED"), "pending", 1, "rechazada", ""},
        AnswerCase{"validation_422", refusal(422, "VALIDATION"), "failed", 1, "rechazada", ""},
        AnswerCase{"bad_request_empty", Reply::text(400, ""), "failed", 1, "", ""},
        AnswerCase{"server_error_html", Reply::text(500, "<h1>oops</h1>", "text/html"), "pending", 1, "", ""},
        AnswerCase{"unavailable", refusal(503, ""), "pending", 1, "rechazada", ""},
        AnswerCase{"payment_required", refusal(402, "PLAN"), "pending", 1, "rechazada", ""},
        AnswerCase{"forbidden", refusal(403, ""), "pending", 1, "rechazada", ""},
        AnswerCase{"timeout_408", refusal(408, ""), "pending", 1, "rechazada", ""},
        AnswerCase{"too_many", refusal(429, ""), "pending", 1, "rechazada", ""},
        AnswerCase{"not_found", refusal(404, "NOPE"), "failed", 1, "rechazada", ""}));

// The other user's row is queued first and for the same company, so this also shows that a row
// skipped for its owner does not hold back the rows behind it.
TEST_F(Flush, AnotherUsersRowsAreNeverSent) {
  backend.on("POST", "/companies/7/invoices", Reply::json(201, {}));
  const int64_t theirs = queue("7", "u2");
  const int64_t mine = queue("7", "u1");
  flush();
  ASSERT_EQ(backend.count("POST", "/companies/7/invoices"), 1u);
  EXPECT_EQ(Json::parse(backend.requests_to("/companies/7/invoices")[0].body)["offline"]["ref"],
            row(mine).ref);
  EXPECT_EQ(row(theirs).status, "pending");
  EXPECT_EQ(row(theirs).attempts, 0);

  // Their rows go when they sign in, under their own token.
  sign_in("u2");
  flush();
  std::vector<test::Recorded> sends = backend.requests_to("/companies/7/invoices");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1].header("Authorization"), "Bearer " + sync_test::token_for("u2"));
  EXPECT_EQ(row(theirs).status, "issued");
}

// The user and the ref of each invoice the backend received: the row must belong to the token's user.
std::vector<std::string> senders(const test::FakeBackend& backend) {
  std::vector<std::string> out;
  for (const test::Recorded& r : backend.requests_to("/companies/7/invoices")) {
    // A two-way split: whatever does not carry u1's default token is labelled u2, so this helper
    // suits tests with just these two users and tokens.
    const bool u1 = r.header("Authorization") == "Bearer " + sync_test::token_for("u1");
    out.push_back(std::string(u1 ? "u1 " : "u2 ") + Json::parse(r.body)["offline"]["ref"].get<std::string>());
  }
  return out;
}

TEST_F(Flush, AFlushThatWaitedSendsTheRowsOfWhoeverIsSignedInWhenItsTurnComes) {
  // The first flush is on the wire until the test lets the answer go; the second one waits for it.
  // A test that ends early drops `answer`, which lets the handler go as well.
  std::promise<void> answer;
  // The handler holds a shared future by value, so it can be copied and called for more than one
  // request. Once the promise is set the future stays ready, and the second flush's send is
  // answered without a wait.
  backend.on("POST", "/companies/7/invoices",
             [answered = answer.get_future().share()](const test::Recorded&) {
               answered.wait_for(std::chrono::seconds(30));
               return Reply::json(201, {});
             });
  const int64_t first = queue("7", "u1");
  auto sending =
      asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
  // The first flush must have its row on the wire before more rows are queued; otherwise it could
  // pick up `later` itself and send it under u1.
  ASSERT_TRUE(backend.wait_for_requests(1));
  const int64_t later = queue("7", "u1");
  const int64_t theirs = queue("7", "u2");
  auto waiting =
      asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
  // The second flush must already be queued on the lock when the user changes. If it started after
  // the sign-in, the test would pass without showing that the user is read when the turn comes,
  // not when the flush is asked for.
  ASSERT_TRUE(test::wait_until([&] { return store().flush_lock.waiting() == 1; }))
      << "the second flush never waited for the first";
  sign_in("u2");
  answer.set_value();
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  EXPECT_EQ(senders(backend), (std::vector<std::string>{"u1 " + row(first).ref, "u2 " + row(theirs).ref}));
  EXPECT_EQ(row(later).status, "pending") << "u1's row waits for u1";
  EXPECT_EQ(row(later).attempts, 0);
}

TEST_F(Flush, AnotherUserSigningInMidFlushStopsIt) {
  // Signing in from inside the handler places the change exactly between the first send and the
  // second row. The answer to the first send is still recorded on its row.
  backend.on("POST", "/companies/7/invoices", [&](const test::Recorded&) {
    sign_in("u2");
    return Reply::json(201, {});
  });
  const int64_t first = queue("7", "u1");
  const int64_t second = queue("7", "u1");
  flush();
  EXPECT_EQ(senders(backend), (std::vector<std::string>{"u1 " + row(first).ref}));
  EXPECT_EQ(row(first).status, "issued");
  EXPECT_EQ(row(second).status, "pending");
  EXPECT_EQ(row(second).attempts, 0);
  EXPECT_TRUE(store().online.load()) << "a sign-in problem, not a lost backend";
}

TEST_F(Flush, NothingIsSentWithoutASignedInUser) {
  const int64_t id = queue("7");
  app.server->session.clear();
  flush();
  // A session exists here, but its access token has no dot-separated parts to read a user from.
  // The expiry lies an hour ahead, so an expired token is not what stops the flush.
  app.server->session.set(
      server::Tokens{"no-dots", "r", static_cast<uint64_t>(offline::unix_now() + 3600), false});
  flush();
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(row(id).attempts, 0);
}

TEST_F(Flush, AConnectionLostMidFlushLeavesTheRestUntouched) {
  backend.on("POST", "/companies/B/invoices", Reply::json(201, {}));
  backend.on("POST", "/companies/A/invoices", Reply::drop());
  const int64_t first = queue("B");
  std::vector<int64_t> rest;
  // The queue becomes B, A, B, A, B. The first B is accepted and the A behind it is dropped, which
  // ends the whole flush: the later B rows stay unsent too, unlike after a 503, which holds back
  // one company.
  for (int i = 0; i < 4; ++i) rest.push_back(queue(i % 2 == 0 ? "A" : "B"));
  flush();

  EXPECT_EQ(row(first).status, "issued");
  for (int64_t id : rest) {
    SCOPED_TRACE(id);
    EXPECT_EQ(row(id).status, "pending");
    // Without an answer there is no verdict on the row, so a lost connection does not count as an
    // attempt.
    EXPECT_EQ(row(id).attempts, 0);
    EXPECT_EQ(row(id).last_error, "");
  }
  // The client may try a dropped request once more on a new connection before it gives up.
  EXPECT_GE(backend.count("POST", "/companies/A/invoices"), 1u);
  EXPECT_EQ(backend.count("POST", "/companies/B/invoices"), 1u) << "the flush stopped at the lost connection";
  EXPECT_FALSE(store().online.load());
  EXPECT_EQ(backend.count("GET", "/companies/B/settings"), 1u) << "the accepted company is still refreshed";
}

TEST_F(Flush, AnExpiringTokenIsRefreshedFirstAndA401OnceMore) {
  sign_in("u1", 5, "old");
  const std::string refreshed = sync_test::token_for("u1", "new");
  backend.on("POST", "/auth/refresh",
             Reply::json(200, {{"access_token", refreshed}, {"refresh_token", "r2"}, {"expires_in", 3600}}));
  // Only the refreshed token is accepted, so a send with the old one would be answered 401 and
  // show up as a second post.
  backend.on("POST", "/companies/7/invoices", [&](const test::Recorded& r) {
    return Reply::json(r.header("Authorization") == "Bearer " + refreshed ? 201 : 401, {});
  });
  const int64_t id = queue("7");
  flush();
  EXPECT_EQ(targets().at(0), "POST /auth/refresh");
  EXPECT_EQ(targets().at(1), "POST /companies/7/invoices");
  EXPECT_EQ(row(id).status, "issued");
  EXPECT_EQ(backend.count("POST", "/companies/7/invoices"), 1u);

  // A 401 with a token that is still fresh: one refresh, one resend with the new token.
  const std::string newer = sync_test::token_for("u1", "newer");
  backend.on("POST", "/auth/refresh",
             Reply::json(200, {{"access_token", newer}, {"refresh_token", "r3"}, {"expires_in", 3600}}));
  backend.on("POST", "/companies/7/invoices", [&](const test::Recorded& r) {
    return Reply::json(r.header("Authorization") == "Bearer " + newer ? 201 : 401, {});
  });
  const int64_t second = queue("7");
  flush();
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), 2u);
  // One post from the first half, then the one answered 401 and its resend. The session held a
  // token valid for an hour, so this time nothing was refreshed ahead of the send.
  EXPECT_EQ(backend.count("POST", "/companies/7/invoices"), 3u);
  EXPECT_EQ(row(second).status, "issued");
}

TEST_F(Flush, TheRefreshDecidesBetweenASignInProblemAndNoAnswer) {
  struct Case {
    std::string name;
    Reply refresh;
    bool online_after;
    bool signed_in_after;
    int attempts;  // of the row: only a 401 that stands reached a verdict
  };
  for (const Case& c : std::vector<Case>{
           {"refused", Reply::json(401, {}), true, false, 0},
           {"unreachable", Reply::drop(), false, true, 0},
           {"unchanged", Reply::json(503, {}), true, true, 1},  // the same token: the 401 stands, deferred
       }) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, and an earlier one may have cleared the flag or ended the
    // session, so both are set again.
    store().online = true;
    sign_in("u1");
    backend.on("POST", "/auth/refresh", c.refresh);
    backend.on("POST", "/companies/7/invoices", Reply::json(401, {{"error", "token"}}));
    const int64_t id = queue("7");
    const int64_t later = queue("7");
    // Requests add up over the cases, so each case counts from here.
    const size_t posts_before = backend.count("POST", "/companies/7/invoices");
    flush();
    EXPECT_EQ(store().online.load(), c.online_after);
    EXPECT_EQ(app.server->session.is_signed_in(), c.signed_in_after);
    EXPECT_EQ(row(id).attempts, c.attempts);
    EXPECT_EQ(row(id).status, "pending");
    EXPECT_EQ(row(later).attempts, 0);
    EXPECT_EQ(backend.count("POST", "/companies/7/invoices") - posts_before, 1u) << "no resend";
    // Takes this case's rows out of the pending ones. Left pending, they would be sent first in
    // the next case and hold back its own rows, as all belong to company 7.
    offline::with_db(store(),
                     [](offline::Database& db) { (void)db.run("UPDATE outbox SET status = 'failed'", {}); });
  }
}

TEST_F(Flush, TwoFlushesAtOnceSendEveryRowOnce) {
  // Slow answers keep the first flush on the wire while the second one starts.
  backend.on("POST", "/companies/7/invoices", Reply::json(201, {}).after(std::chrono::milliseconds(30)));
  std::vector<int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(queue("7"));
  auto first =
      asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
  auto second =
      asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Six rows give six posts: by the time the second flush gets its turn, the first has issued them
  // all and nothing is pending.
  EXPECT_EQ(backend.count("POST", "/companies/7/invoices"), ids.size());
  for (int64_t id : ids) EXPECT_EQ(row(id).attempts, 1);
}

TEST_F(Flush, RowsCapturedDuringAFlushWaitForTheNextOne) {
  int64_t late = 0;
  backend.on("POST", "/companies/7/invoices", [&](const test::Recorded&) {
    // Queues a single extra row; without the check, the send of the late row in the second flush
    // would queue yet another.
    if (late == 0) late = queue("7");
    return Reply::json(201, {});
  });
  const int64_t early = queue("7");
  flush();
  EXPECT_EQ(row(early).status, "issued");
  ASSERT_NE(late, 0);
  // A flush works through the rows it found when it started, so one captured while it is sending
  // stays pending, even for the same user and company.
  EXPECT_EQ(row(late).status, "pending");
  flush();
  EXPECT_EQ(row(late).status, "issued");
}

TEST_F(Flush, AnUnusualCompanyIdentifierIsSentEncoded) {
  // The space becomes %20 and the question mark %3F. Sent raw, the question mark would begin a
  // query string and cut the path short at "/companies/a b".
  backend.on("POST", "/companies/a%20b%3F/invoices", Reply::json(201, Json::object()));
  const int64_t id = queue("a b?");
  flush();
  EXPECT_EQ(row(id).status, "issued") << testing::PrintToString(targets());
  EXPECT_TRUE(store().online.load());
}

}  // namespace

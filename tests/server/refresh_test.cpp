// The single-flight token refresh against a fake backend: its outcomes, the decide step and
// concurrent callers.
#include <gtest/gtest.h>

#include <future>

#include "offline/clock.h"
#include "server/upstream.h"
#include "support/fake_backend.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using server::Tokens;
using server::upstream::BackendUnreachable;
using server::upstream::RefreshOutcome;
using server::upstream::SessionExpired;
using test::Reply;

// Each test gets its own backend and application from this fixture, and reaches the refresh code
// directly rather than through an HTTP route. The session starts empty, so a test that needs
// tokens has to set them before it refreshes.
class RefreshTest : public ::testing::Test {
 protected:
  RefreshOutcome refresh(std::string refresh_token, server::Lang lang = server::Lang::Other) {
    return test::run_sync(app.runtime->executor(),
                          server::upstream::refresh_tokens(*app.server, std::move(refresh_token), lang));
  }
  // `callers` refreshes started at once with the same refresh token, in the order they end.
  std::vector<RefreshOutcome> refresh_together(
      int callers, const std::string& refresh_token,
      std::chrono::milliseconds limit = server::upstream::REFRESH_TIMEOUT) {
    // One future per caller, read back in the order the callers were started, whichever of them
    // finishes first.
    std::vector<std::future<RefreshOutcome>> pending;
    for (int i = 0; i < callers; ++i) {
      pending.push_back(asio::co_spawn(
          app.runtime->executor(),
          server::upstream::refresh_tokens(*app.server, refresh_token, server::Lang::Other, limit),
          asio::use_future));
    }
    std::vector<RefreshOutcome> outcomes;
    for (auto& caller : pending) {
      // A refresh that hangs fails the test after 30 seconds instead of blocking it. Its outcome
      // is left out, so the result can be shorter than `callers`; that is why the tests assert the
      // size before they look at the outcomes.
      if (caller.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "a refresh did not end";
        continue;
      }
      // An exception thrown inside the refresh comes out here and fails the test.
      outcomes.push_back(caller.get());
    }
    return outcomes;
  }
  // Reads the credential store itself rather than the session in memory, so a test can tell
  // whether the two agree. Empty when nothing is stored.
  std::optional<std::string> stored() const { return app.credentials->secret(app.app->app_id(), "session"); }

  // Expired, so that a refresh is due whoever asks.
  const Tokens old_tokens{"a1", "r1", 0, true};
  // Declared before `app`, whose initializer needs the base URL. Members are destroyed in reverse
  // order, so the backend also outlives the application that calls it.
  test::FakeBackend backend;
  test::TestApp app{{.backend_base = backend.base_url()}};
};

// No session is set here: the refresh token the caller brings along is not enough to cause a
// request.
TEST_F(RefreshTest, WithoutTokensItIsExpiredAndSendsNothing) {
  EXPECT_TRUE(std::holds_alternative<SessionExpired>(refresh("r1")));
  EXPECT_TRUE(backend.requests().empty());
}

TEST_F(RefreshTest, SendsTheCurrentRefreshTokenAlone) {
  backend.on("POST", "/auth/refresh", Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}}));
  app.server->session.set(old_tokens);
  refresh("r1", server::Lang::En);
  // `at(0)` throws if no request arrived, so the test fails here instead of reading past the end.
  auto seen = backend.requests_to("/auth/refresh").at(0);
  // Compared as exact text, so an additional member in the body would fail the test as well.
  EXPECT_EQ(seen.body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("accept-language"), "en");
  EXPECT_FALSE(seen.header("authorization"));
  EXPECT_FALSE(seen.header("x-request-id"));
}

// Renewed and Unchanged both come back as `Tokens`; only the values tell them apart. Hence four
// expectations for an outcome type that the tests examine through three alternatives.
enum class Outcome { Renewed, Expired, Unchanged, Unreachable };

struct OutcomeCase {
  std::string name;
  Reply reply;
  Outcome outcome;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

class RefreshOutcomes : public RefreshTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RefreshOutcomes, FollowTheAnswer) {
  backend.on("POST", "/auth/refresh", GetParam().reply);
  app.server->session.set(old_tokens);
  RefreshOutcome outcome = refresh("r1");
  switch (GetParam().outcome) {
    case Outcome::Renewed: {
      ASSERT_TRUE(std::holds_alternative<Tokens>(outcome));
      const Tokens& tokens = std::get<Tokens>(outcome);
      EXPECT_EQ(tokens.access_token, "a2");
      EXPECT_EQ(tokens.refresh_token, "r2");
      EXPECT_TRUE(tokens.persistent) << "the flag stays as it was";
      // Only a lower bound, because it has to hold both for the row with a lifetime of 900 and for
      // the row that gives none. The clock is read again after the refresh, which the bound must
      // allow for: a 60 second lifetime counted from second 1000 ends at 1060 and still passes
      // when this reading is 1001.
      EXPECT_GE(tokens.access_expires_at, static_cast<uint64_t>(offline::unix_now()) + 59);
      EXPECT_EQ(app.server->session.tokens(), tokens);
      EXPECT_EQ(stored(), server::stored_form(tokens));
      break;
    }
    // `session.set` has already stored the persistent old tokens, as the Unchanged case shows, so
    // an empty store here means that the refresh removed them.
    case Outcome::Expired:
      EXPECT_TRUE(std::holds_alternative<SessionExpired>(outcome));
      EXPECT_FALSE(app.server->session.is_signed_in());
      EXPECT_FALSE(stored());
      break;
    case Outcome::Unchanged:
      ASSERT_TRUE(std::holds_alternative<Tokens>(outcome));
      EXPECT_EQ(std::get<Tokens>(outcome), old_tokens);
      EXPECT_EQ(app.server->session.tokens(), old_tokens);
      EXPECT_EQ(stored(), server::stored_form(old_tokens));
      break;
    // Without any answer the session is kept, so a later refresh can still use r1.
    case Outcome::Unreachable:
      EXPECT_TRUE(std::holds_alternative<BackendUnreachable>(outcome));
      EXPECT_EQ(app.server->session.tokens(), old_tokens);
      break;
  }
}

// A success status renews only with a usable body, given as an object or as an array with the
// access token first. A 200 with an unusable body ends the session, even if the body was merely
// cut off; a lifetime of "900" as text is not converted, and a repeated member is refused rather
// than resolved to a2 or a3. The rows 400 and 499 mark the ends of the refusing range, while 302,
// 500 and 503 leave the tokens alone. The names become part of the test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshOutcomes,
    ::testing::Values(
        OutcomeCase{"object",
                    Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"expires_in", 900}}),
                    Outcome::Renewed},
        OutcomeCase{"array_without_lifetime", Reply::json(201, {"a2", "r2"}), Outcome::Renewed},
        OutcomeCase{"empty_access_token", Reply::json(200, {{"access_token", ""}, {"refresh_token", "r2"}}),
                    Outcome::Expired},
        OutcomeCase{"not_json", Reply::text(200, "<html>"), Outcome::Expired},
        OutcomeCase{
            "lifetime_as_text",
            Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"expires_in", "900"}}),
            Outcome::Expired},
        OutcomeCase{"repeated_member",
                    Reply::text(200, R"({"access_token":"a2","access_token":"a3","refresh_token":"r2"})",
                                "application/json"),
                    Outcome::Expired},
        OutcomeCase{"body_cut_off", Reply::cut_body(200, R"({"access_token":"a2")"), Outcome::Expired},
        OutcomeCase{"refused_400", Reply::json(400, {{"error", "bad"}}), Outcome::Expired},
        OutcomeCase{"refused_401", Reply::json(401, {}), Outcome::Expired},
        OutcomeCase{"refused_499", Reply::json(499, {}), Outcome::Expired},
        OutcomeCase{"server_error_500", Reply::json(500, {}), Outcome::Unchanged},
        OutcomeCase{"unavailable_503", Reply::json(503, {}), Outcome::Unchanged},
        OutcomeCase{"redirect_without_location", Reply::text(302, ""), Outcome::Unchanged},
        OutcomeCase{"dropped", Reply::drop(), Outcome::Unreachable}),
    [](const auto& info) { return info.param.name; });

struct DecideCase {
  std::string name;
  // The session holds r2 in each row. A caller with r2 asks about the current tokens; one with r1
  // read the session before somebody else renewed it.
  std::string callers_refresh_token;
  int64_t expires_in_seconds;  // of the current tokens, from now
  bool sends;
};
void PrintTo(const DecideCase& c, std::ostream* os) {
  *os << c.name;
}

class RefreshDecision : public RefreshTest, public ::testing::WithParamInterface<DecideCase> {};

TEST_P(RefreshDecision, SendsOnlyWhenNobodyRefreshedMeanwhile) {
  backend.on("POST", "/auth/refresh", Reply::json(200, {{"access_token", "a3"}, {"refresh_token", "r3"}}));
  Tokens current{"a2", "r2", static_cast<uint64_t>(offline::unix_now()) + GetParam().expires_in_seconds,
                 true};
  app.server->session.set(current);
  RefreshOutcome outcome = refresh(GetParam().callers_refresh_token);
  ASSERT_TRUE(std::holds_alternative<Tokens>(outcome));
  // The count and the token are checked together: a3 can only come from the backend's answer, a2
  // only from the session.
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), GetParam().sends ? 1u : 0u);
  EXPECT_EQ(std::get<Tokens>(outcome).access_token, GetParam().sends ? "a3" : "a2");
}

// The current refresh token is sent even with 600 seconds left, since the caller asks for these
// very tokens to be replaced. With the outdated r1, the remaining time decides: 600 and 60 seconds
// are enough to reuse the current tokens, 5 and 3 are not. The row at 5 stays stable if the clock
// ticks between setting and deciding, because 4 seconds also leads to a request.
INSTANTIATE_TEST_SUITE_P(Table, RefreshDecision,
                         ::testing::Values(DecideCase{"same_token_fresh", "r2", 600, true},
                                           DecideCase{"other_token_fresh", "r1", 600, false},
                                           DecideCase{"other_token_expiring", "r1", 3, true},
                                           DecideCase{"other_token_expiring_exactly_at_the_margin", "r1", 5,
                                                      true},
                                           DecideCase{"other_token_beyond_the_margin", "r1", 60, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RefreshTest, ConcurrentCallersShareOneRefresh) {
  // The delay keeps the first request under way while the other callers start. The lifetime of 600
  // seconds matters too: a waiter still holding r1 then finds r2 with ample time left and takes it
  // without a request of its own.
  backend.on("POST", "/auth/refresh",
             Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}, {"expires_in", 600}})
                 .after(std::chrono::milliseconds(200)));
  app.server->session.set(Tokens{"a1", "r1", 0, false});
  auto outcomes = refresh_together(12, "r1");
  ASSERT_EQ(outcomes.size(), 12u);
  for (const RefreshOutcome& outcome : outcomes) {
    ASSERT_TRUE(std::holds_alternative<Tokens>(outcome));
    EXPECT_EQ(std::get<Tokens>(outcome).access_token, "a2");
    EXPECT_FALSE(std::get<Tokens>(outcome).persistent);
  }
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), 1u);
  EXPECT_FALSE(stored()) << "a session for this run only is never stored";
}

// A 503 leaves r1 as the current token, so it still matches what each waiter holds and the
// decision is again to send. That makes three requests for three callers, in contrast to the
// shared success above.
TEST_F(RefreshTest, AfterAnUnavailableBackendEachWaiterTriesItself) {
  backend.on("POST", "/auth/refresh", Reply::json(503, {}).after(std::chrono::milliseconds(50)));
  app.server->session.set(old_tokens);
  auto outcomes = refresh_together(3, "r1");
  ASSERT_EQ(outcomes.size(), 3u);
  for (const RefreshOutcome& outcome : outcomes) EXPECT_EQ(std::get<Tokens>(outcome), old_tokens);
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), 3u);
}

// The lock is held across the call: without a bound, a backend that takes the connection and never
// answers would keep every waiter behind it for ever.
TEST_F(RefreshTest, ABackendThatNeverAnswersReleasesTheWaitersWithinTheBound) {
  // The answer is due long after the 300 millisecond limit used below, so the limit is what ends
  // each call.
  backend.on(
      "POST", "/auth/refresh",
      Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}}).after(std::chrono::seconds(60)));
  app.server->session.set(old_tokens);
  auto outcomes = refresh_together(2, "r1", std::chrono::milliseconds(300));
  ASSERT_EQ(outcomes.size(), 2u);
  for (const RefreshOutcome& outcome : outcomes)
    EXPECT_TRUE(std::holds_alternative<BackendUnreachable>(outcome));
  EXPECT_EQ(app.server->session.tokens(), old_tokens);
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), 2u)
      << "the waiter, finding nothing renewed, tries itself";
}

// The first 401 clears the session. The two waiters then meet the same state as a caller without
// tokens, and end as expired without sending r1 again.
TEST_F(RefreshTest, AfterARefusalWaitersFindTheSessionGone) {
  backend.on("POST", "/auth/refresh", Reply::json(401, {}).after(std::chrono::milliseconds(50)));
  app.server->session.set(old_tokens);
  auto outcomes = refresh_together(3, "r1");
  ASSERT_EQ(outcomes.size(), 3u);
  for (const RefreshOutcome& outcome : outcomes) EXPECT_TRUE(std::holds_alternative<SessionExpired>(outcome));
  EXPECT_EQ(backend.count("POST", "/auth/refresh"), 1u);
}

// What happens to the session while a refresh is on its way.
enum class Meanwhile { SignOut, OtherUserSignsIn };

struct RaceCase {
  std::string name;
  Reply refresh_answer;
  Meanwhile meanwhile;
};
void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.name;
}

class RefreshRace : public RefreshTest, public ::testing::WithParamInterface<RaceCase> {
 protected:
  // The refresh answer waits until the test lets it go (bounded, so that a failing test ends).
  void hold_the_refresh_answer() {
    // The handler blocks inside the backend until `release` is set. A shared future keeps the
    // lambda copyable and lets it serve more than one request. `get_future` may be called only
    // once per promise, so a test can call this method only once.
    backend.on(
        "POST", "/auth/refresh",
        [held = release.get_future().share(), answer = GetParam().refresh_answer](const test::Recorded&) {
          held.wait_for(std::chrono::seconds(10));
          return answer;
        });
  }
  // Destroyed before the backend and the application in the base class. If a test stops early,
  // destroying the unset promise makes the shared state ready, which wakes a waiting handler at
  // once instead of after its 10 seconds.
  std::promise<void> release;
};

// The answer of a refresh is about the session that sent it: a sign-out or another user's sign-in
// while it was under way stays as it is, in memory and in the credential store.
TEST_P(RefreshRace, LeavesASessionThatChangedMeanwhileAsItIs) {
  hold_the_refresh_answer();
  backend.on("POST", "/auth/login",
             Reply::json(200, {{"access_token", "b1"}, {"refresh_token", "rb"}, {"expires_in", 900}}));
  app.server->session.set(old_tokens);
  auto pending = asio::co_spawn(app.runtime->executor(), server::upstream::refresh_tokens(*app.server, "r1"),
                                asio::use_future);
  // The session may change only once the request has reached the backend. Otherwise a sign-out
  // could come first, and the refresh would end without sending anything, leaving the race
  // untested.
  ASSERT_TRUE(backend.wait_for_requests(1));

  if (GetParam().meanwhile == Meanwhile::SignOut) {
    EXPECT_EQ(app.post("/api/auth/logout").status, 200);
  } else {
    EXPECT_EQ(app.post("/api/auth/login", R"({"email":"b@b.c","password":"pw"})").status, 200);
  }
  // Taken before the answer is let go, so it records what the sign-out or sign-in left behind,
  // untouched by the rest of the refresh.
  const std::optional<Tokens> meanwhile = app.server->session.tokens();
  release.set_value();
  // Asserted before `get`, which would otherwise block without a limit.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  RefreshOutcome outcome = pending.get();

  EXPECT_EQ(app.server->session.tokens(), meanwhile);
  // Expired is expected for the 200 and the 503 as well: with the session gone, neither the
  // renewed nor the old tokens may be handed to the caller.
  if (GetParam().meanwhile == Meanwhile::SignOut) {
    EXPECT_FALSE(meanwhile);
    EXPECT_TRUE(std::holds_alternative<SessionExpired>(outcome));
    EXPECT_FALSE(stored()) << "nothing is stored after the sign-out";
  } else {
    // An assertion rather than an expectation, because the lines below dereference the value.
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->access_token, "b1");
    ASSERT_TRUE(std::holds_alternative<Tokens>(outcome)) << "the outcome is the session's current tokens";
    EXPECT_EQ(std::get<Tokens>(outcome), *meanwhile);
    EXPECT_EQ(stored(), server::stored_form(*meanwhile));
  }
}

// Were this answer written over the changed session, a2 would show up where the test expects no
// tokens or b1.
const Reply RENEWED_ANSWER = Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "r2"}});

// Each answer would do its own damage if applied blindly: a renewal would revive a signed-out
// session or replace b1, a 401 or an unusable body would sign the second user out, and a 503 would
// hand back the old a1.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshRace,
    ::testing::Values(
        RaceCase{"renewed_after_sign_out", RENEWED_ANSWER, Meanwhile::SignOut},
        RaceCase{"renewed_after_other_sign_in", RENEWED_ANSWER, Meanwhile::OtherUserSignsIn},
        RaceCase{"refused_after_sign_out", Reply::json(401, {}), Meanwhile::SignOut},
        RaceCase{"refused_after_other_sign_in", Reply::json(401, {}), Meanwhile::OtherUserSignsIn},
        RaceCase{"unusable_after_other_sign_in", Reply::text(200, "<html>"), Meanwhile::OtherUserSignsIn},
        RaceCase{"unavailable_after_sign_out", Reply::json(503, {}), Meanwhile::SignOut},
        RaceCase{"unavailable_after_other_sign_in", Reply::json(503, {}), Meanwhile::OtherUserSignsIn}),
    [](const auto& info) { return info.param.name; });

}  // namespace

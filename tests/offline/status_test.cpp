// The offline status, the outbox listing and counts, and the desktop routes that show them.
#include <gtest/gtest.h>

#include "fixture.h"
#include "offline/outbox.h"
#include "offline/status.h"
#include "support/test_app.h"

namespace {

using offline::Json;
using offline_test::StoreFixture;

// Opens the store before each test; a store left closed is covered by StatusNotOpen.
class Status : public StoreFixture {
 protected:
  void SetUp() override { open(); }
};

// The own figures count the asked user's rows by status, while `others_pending` counts only the
// pending rows of everyone else. So u1 sees 2, 1 and 1 plus the one pending row of u2; the failed
// row of u2 and the issued row show in no figure of u1.
TEST_F(Status, CountsAreTheSignedInUsersAndOthersPending) {
  outbox_row("u1", "pending", "7");
  outbox_row("u1", "pending", "8");
  outbox_row("u1", "held");
  outbox_row("u1", "failed");
  outbox_row("u1", "issued");
  outbox_row("u2", "pending");
  outbox_row("u2", "failed");

  struct Case {
    std::string label;
    offline::UserId user;
    int pending, held, failed, others;
  };
  // An absent, empty or unknown user owns no rows, so all three pending rows, 2 of u1 and 1 of u2,
  // count as those of others.
  for (const Case& c : std::vector<Case>{{"u1", "u1", 2, 1, 1, 1},
                                         {"u2", "u2", 1, 0, 1, 2},
                                         {"nobody", std::nullopt, 0, 0, 0, 3},
                                         {"empty sub", "", 0, 0, 0, 3},
                                         {"unknown", "u9", 0, 0, 0, 3}}) {
    SCOPED_TRACE(c.label);
    Json status = offline::status(store, c.user);
    EXPECT_EQ(status["pending"], c.pending);
    EXPECT_EQ(status["held"], c.held);
    EXPECT_EQ(status["failed"], c.failed);
    EXPECT_EQ(status["others_pending"], c.others);
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["error"], "");
  }
}

TEST_F(Status, LastSyncSetAsideAndOnline) {
  EXPECT_EQ(offline::status(store, "u1").dump(),
            R"({"available":true,"error":"","failed":0,"held":0,"last_sync":null,"online":true,)"
            R"("others_pending":0,"pending":0,"set_aside":""})");
  struct Case {
    std::string last_sync;
    Json expected;
  };
  for (const Case& c :
       std::vector<Case>{{"1769850307", 1769850307}, {"+5", 5}, {"soon", nullptr}, {"", nullptr}}) {
    SCOPED_TRACE(c.last_sync);
    ASSERT_TRUE(offline::kv_set(db(), "last_sync", c.last_sync));
    EXPECT_EQ(offline::status(store, "u1")["last_sync"], c.expected);
  }
  ASSERT_TRUE(offline::kv_set(db(), "set_aside", "offline-unreadable-1769850307.db"));
  store.online = false;
  Json status = offline::status(store, std::nullopt);
  EXPECT_EQ(status["set_aside"], "offline-unreadable-1769850307.db");
  EXPECT_EQ(status["online"], false);
  offline::clear_set_aside(store);
  EXPECT_EQ(offline::status(store, std::nullopt)["set_aside"], "");
}

// The 50 pending rows come first, ids 150, 147 down to 3. The other 50 places go to the newest of
// the rest, 149, 148, 146 down to 76, so older issued and failed rows fall off the list.
TEST_F(Status, ListingGivesAHundredRowsPendingFirstNewestFirst) {
  // 150 rows of u1: ids 1..150; every third is pending.
  for (int i = 1; i <= 150; ++i)
    outbox_row("u1", i % 3 == 0 ? "pending" : (i % 3 == 1 ? "issued" : "failed"));
  // Has the highest id and is pending, so it would head the list if the query did not filter by
  // user.
  outbox_row("u2", "pending");

  Json listing = offline::outbox_list(store, "u1");
  const Json& rows = listing["data"];
  ASSERT_EQ(rows.size(), 100u);
  std::vector<int64_t> expected;
  for (int i = 150; i >= 3; i -= 3) expected.push_back(i);  // 50 pending, newest first
  for (int i = 150; i >= 1 && expected.size() < 100; --i) {
    if (i % 3 != 0) expected.push_back(i);  // then the others, newest first
  }
  std::vector<int64_t> got;
  for (const Json& row : rows) got.push_back(row["id"].get<int64_t>());
  EXPECT_EQ(got, expected);
  for (const Json& row : rows) EXPECT_EQ(row["user_id"], "u1");
}

TEST_F(Status, ListingRowCarriesTheReferenceButNotTheBody) {
  outbox_row("u1", "pending", "7", "5a1c7e52-3d5e-4f6a-9b1c-2d3e4f5a6b7c");
  Json listing = offline::outbox_list(store, "u1");
  // The exact text also proves absence: the row has a body and an idempotency key, and neither may
  // appear in the listing.
  EXPECT_EQ(
      listing.dump(),
      R"({"data":[{"answer":"","attempts":0,"captured_at":"2026-01-31T09:05:07Z","company":"7","id":1,)"
      R"("kind":"invoice","last_error":"","path":"companies/7/invoices",)"
      R"("reference":"5a1c7e52-3d5e-4f6a-9b1c-2d3e4f5a6b7c","seq":1,"status":"pending","total_cents":100,)"
      R"("user_id":"u1"}]})");
  EXPECT_EQ(offline::outbox_list(store, std::nullopt).dump(), R"({"data":[]})");
  EXPECT_EQ(offline::outbox_list(store, "").dump(), R"({"data":[]})");
}

TEST_F(Status, UnreadableRowsAreSkipped) {
  const int64_t unreadable = outbox_row("u1", "pending");
  const int64_t readable = outbox_row("u1", "pending");
  // SQLite keeps text that is no number even in an integer column, so this row's `seq` cannot be
  // read as a number. It has the lower id, so the query meets it first and must go on past it.
  sql("UPDATE outbox SET seq = 'abc' WHERE id = ?1", {unreadable});
  auto rows = offline::query_outbox(db(), offline::select_outbox(" WHERE user_id = ?1 ORDER BY id"), {"u1"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, readable);
  EXPECT_EQ(rows[0].body, "{}");
  EXPECT_EQ(rows[0].idempotency_key, "key");
  // SQL that SQLite refuses gives an empty list, which a caller cannot tell from no matches.
  EXPECT_TRUE(offline::query_outbox(db(), "SELECT nonsense FROM outbox", {}).empty());
}

// Requeueing makes both failed rows of company 7 pending, whoever owns them, and keeps their
// attempts and last error. The held row is neither changed nor counted, and company 8 keeps its 1.
TEST_F(Status, RequeueAndPendingCountOfACompany) {
  outbox_row("u1", "failed", "7");
  outbox_row("u2", "failed", "7");
  outbox_row("u1", "held", "7");
  outbox_row("u1", "pending", "8");
  sql("UPDATE outbox SET attempts = 3, last_error = 'no' WHERE status = 'failed'");
  EXPECT_EQ(offline::pending_count_for_company(store, "7"), 0);
  offline::requeue_failed(store);
  EXPECT_EQ(offline::pending_count_for_company(store, "7"), 2) << "rows of every user";
  EXPECT_EQ(offline::pending_count_for_company(store, "8"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE attempts = 3 AND last_error = 'no'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE status = 'held'"), 1);
}

// The count is nullopt here, which a caller can tell from the 0 of an open store with nothing
// pending. In the status, `available` is what tells a missing database from an empty one.
TEST(StatusNotOpen, ReadsAsEmptyAndChangesNothing) {
  boost::asio::io_context io;
  offline::Store store(io.get_executor());
  offline::clear_set_aside(store);
  offline::requeue_failed(store);
  EXPECT_EQ(offline::pending_count_for_company(store, "7"), std::nullopt);
  EXPECT_EQ(offline::outbox_list(store, "u1").dump(), R"({"data":[]})");
  EXPECT_EQ(offline::status(store, "u1").dump(),
            R"({"available":false,"error":"","failed":0,"held":0,"last_sync":null,"online":true,)"
            R"("others_pending":0,"pending":0,"set_aside":""})");
}

class StatusRoutes : public ::testing::Test {
 protected:
  // A row written with the store's own connection, as a capture would.
  void row(const std::string& user, const std::string& status) {
    // ASSERT_TRUE returns only from the lambda: a failed insert marks the test as failed, but the
    // test itself runs on.
    offline::with_db(t.server->offline, [&](offline::Database& db) {
      ASSERT_TRUE(
          db.run("INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, status, "
                 "created_at) VALUES ('7', ?1, 'invoice', 'companies/7/invoices', '{}', ?2, 1, '', ?3, 0)",
                 {user, "r" + std::to_string(++rows), status}));
    });
  }
  test::TestApp t;
  int rows = 0;
};

// The two POST routes answer with the status as well, so the same checks fit all three. A missing
// database shows in `available`, not as an HTTP error.
TEST_F(StatusRoutes, AnswerWithoutADatabase) {
  for (const auto& [method, uri] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/desktop/offline/status"},
                                                        {"POST", "/api/desktop/offline/set-aside/seen"},
                                                        {"POST", "/api/desktop/offline/sync"}}) {
    SCOPED_TRACE(method + " " + uri);
    http::Answer answer = t.route({method, uri, {}, {}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Json::parse(answer.body)["available"], false);
    EXPECT_EQ(*answer.headers.find("Cache-Control"), "no-store");
  }
  EXPECT_EQ(t.get("/api/desktop/offline/outbox").body, R"({"data":[]})");
}

TEST_F(StatusRoutes, NobodySignedInSeesEveryPendingRowAsOthers) {
  t.open_offline_store();
  row("u1", "pending");
  row("u2", "pending");
  row("u2", "failed");
  Json status = Json::parse(t.get("/api/desktop/offline/status").body);
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["pending"], 0);
  EXPECT_EQ(status["failed"], 0);
  EXPECT_EQ(status["others_pending"], 2);
  EXPECT_EQ(t.get("/api/desktop/offline/outbox").body, R"({"data":[]})");
}

TEST_F(StatusRoutes, SetAsideSeenClearsTheNoticeInItsOwnAnswer) {
  t.open_offline_store();
  offline::with_db(t.server->offline,
                   [](offline::Database& db) { ASSERT_TRUE(offline::kv_set(db, "set_aside", "x.db")); });
  EXPECT_EQ(Json::parse(t.get("/api/desktop/offline/status").body)["set_aside"], "x.db");
  http::Answer answer = t.post("/api/desktop/offline/set-aside/seen");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Json::parse(answer.body)["set_aside"], "");
}

TEST_F(StatusRoutes, SyncNowRequeuesFailedRowsOfEveryUserAndKeepsTheFlag) {
  t.open_offline_store();
  row("u1", "failed");
  row("u2", "failed");
  // No backend listens for this application, so the probe fails, the flag stays false and nothing
  // is sent. That is why both requeued rows are still pending, and they count as others' because
  // nobody is signed in.
  t.server->offline.online = false;
  http::Answer answer = t.post("/api/desktop/offline/sync");
  EXPECT_EQ(answer.status, 200);
  Json status = Json::parse(answer.body);
  EXPECT_EQ(status["others_pending"], 2);
  EXPECT_EQ(status["online"], false);
  EXPECT_EQ(offline::pending_count_for_company(t.server->offline, "7"), 2);
}

// A known path with the wrong method gives 404, not 405.
TEST_F(StatusRoutes, OtherMethodsAreNotTheseRoutes) {
  EXPECT_EQ(t.get("/api/desktop/offline/sync").status, 404);
  EXPECT_EQ(t.post("/api/desktop/offline/status").status, 404);
  EXPECT_EQ(t.post("/api/desktop/offline/outbox").status, 404);
}

}  // namespace

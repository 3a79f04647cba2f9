// One synchronisation pass against a fake backend: which companies it refreshes, the cache refresh,
// the catalogue pull page by page, and how a lost backend ends it.
#include "sync_fixture.h"

namespace {

using sync_test::Json;
using sync_test::Reply;
using sync_test::SyncFixture;

// The cache refresh of company 7 without price lists, as requested.
std::vector<std::string> warm_targets(const std::string& company) {
  // Cache texts have no leading slash but carry their query, so each becomes a line in the form
  // `targets` gives, in the order of the list.
  std::vector<std::string> out;
  for (const std::string& text : offline::sync::cache_texts(company)) out.push_back("GET /" + text);
  return out;
}

class Pass : public SyncFixture {
 protected:
  // The company was used `age` seconds ago.
  void used(const std::string& company, int64_t age = 0) {
    set_kv("company:" + company, std::to_string(offline::unix_now() - age));
  }
  void selling_offline(const std::string& company, bool enabled = true) {
    backend.on("GET", "/companies/" + company + "/settings",
               Reply::json(200, {{"offline_sales_enabled", enabled}}));
  }
  // The ids of the company's rows of "items" or "clients", in order.
  std::vector<std::string> ids(const std::string& table, const std::string& company) {
    std::vector<std::string> out;
    offline::with_db(store(), [&](offline::Database& db) {
      auto rows = db.query("SELECT id FROM " + table + " WHERE company = ?1 ORDER BY id", {company});
      while (rows && rows->step() == offline::Statement::Step::Row) out.emplace_back(*rows->text(0));
    });
    return out;
  }
  // The companies whose settings were asked for, in order, from the request numbered `from` on.
  std::vector<std::string> refreshed(size_t from = 0) {
    std::vector<std::string> out;
    std::vector<test::Recorded> all = backend.requests();
    for (size_t i = from; i < all.size(); ++i) {
      const std::string& path = all[i].path;
      if (path.starts_with("/companies/") && path.ends_with("/settings")) {
        out.push_back(path.substr(11, path.size() - 11 - 9));
      }
    }
    return out;
  }
};

TEST_F(Pass, WithNothingToDoItAsksNothingAndRecordsTheSync) {
  pass();
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_TRUE(store().online.load());
  ASSERT_TRUE(kv("last_sync"));
  EXPECT_LE(offline::unix_now() - std::stoll(*kv("last_sync")), 5);
}

// A queued sale and a recent company are both waiting, so the empty record shows that the session
// is checked before either is handled.
TEST_F(Pass, SignedOutItEndsAtOnce) {
  queue("7");
  used("7");
  app.server->session.clear();
  pass();
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_FALSE(kv("last_sync"));
}

TEST_F(Pass, ACompanyIsRecentForSevenDays) {
  // The pass reads the clock again: repeat when the second turned over in between.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const size_t before = backend.requests().size();
    const int64_t now = offline::unix_now();
    // Seven days are 604800 seconds. An age of exactly that is already too old and one second less
    // is still recent; a value that is no number leaves the company out.
    set_kv("company:old", std::to_string(now - 604800));
    set_kv("company:fresh", std::to_string(now - 604799));
    set_kv("company:odd", "yesterday");
    pass();
    // One second later the age of `fresh` would be 604800 too and it would drop out, so such a run
    // proves nothing.
    if (offline::unix_now() != now) continue;
    EXPECT_EQ(refreshed(before), std::vector<std::string>{"fresh"});
    return;
  }
  ADD_FAILURE() << "the clock kept turning over";
}

// The cached list limits the refresh when it is an array or an object with an array in `data`, and
// an entry counts only with a text id. An empty list lets no company through, but a value of
// another form, or no list at all, sets no limit and both are refreshed.
TEST_F(Pass, OnlyCompaniesOfTheCachedListAreRefreshed) {
  struct Case {
    std::optional<std::string> list;  // the cached "companies" answer
    std::vector<std::string> refreshed;
  };
  for (const Case& c : std::vector<Case>{
           {R"([{"id":"a"},{"name":"no id"},{"id":7}])", {"a"}},
           {R"({"data":[{"id":"b"}]})", {"b"}},
           {"[]", {}},
           {R"({"data":{"id":"a"}})", {"a", "b"}},
           {R"("text")", {"a", "b"}},
           {std::nullopt, {"a", "b"}},
       }) {
    SCOPED_TRACE(c.list.value_or("no list"));
    offline::with_db(store(), [](offline::Database& db) { (void)db.run("DELETE FROM cache", {}); });
    if (c.list) {
      // The pass refreshes the list as well; answer it with the same text.
      cache("companies", *c.list);
      backend.on("GET", "/companies", Reply::text(200, *c.list, "application/json"));
    } else {
      backend.on("GET", "/companies", Reply::json(404, Json::object()));
    }
    used("a");
    used("b");
    const size_t before = backend.requests().size();
    pass();
    EXPECT_EQ(refreshed(before), c.refreshed);
  }
}

TEST_F(Pass, RefreshesTheCacheInOrderAndPullsOnlyWhereOfflineSellingIsOn) {
  used("7");
  used("8");
  used("9");
  selling_offline("7");
  selling_offline("8", false);
  offline::with_db(store(), [](offline::Database& db) {
    ASSERT_TRUE(offline::upsert_clients(
        db, "7",
        std::vector<Json>{Json{{"id", "k1"}, {"price_list_id", "pl-1"}},
                          Json{{"id", "k2"}, {"price_list_id", "pl-1"}},
                          Json{{"id", "k3"}, {"price_list_id", 5}},
                          Json{{"id", "k4"}, {"price_list_id", "pl 2"}}, Json{{"id", "k5"}}}));
  });
  backend.on("GET", "/companies/7/sync",
             Reply::json(200, {{"cursor", "c1"}, {"as_of", "2026-01-31T09:00:00Z"}}));
  pass();

  std::vector<std::string> expected = warm_targets("7");
  expected.push_back("GET /companies/7/price-lists/pl-1");
  expected.push_back("GET /companies/7/price-lists/pl%202");
  expected.push_back("GET /companies/7/sync?");
  for (const std::string& t : warm_targets("8")) expected.push_back(t);
  for (const std::string& t : warm_targets("9")) expected.push_back(t);
  EXPECT_EQ(targets(), expected);
  EXPECT_EQ(kv("cursor:7"), "c1");
  EXPECT_EQ(kv("synced_at:7"), "2026-01-31T09:00:00Z");
  EXPECT_TRUE(kv("synced:7"));
  EXPECT_FALSE(kv("synced:8"));
  EXPECT_TRUE(kv("last_sync"));
}

// A 500 keeps the old cached text and a body that is not JSON stores nothing, while 204 counts as
// an answer and is stored as null. For the shift that null means none is open, which differs from
// nullopt, nothing cached.
TEST_F(Pass, TheCacheRefreshKeepsGoodAnswersAndLeavesTheRest) {
  used("7");
  cache("companies/7/units", R"(["old"])");
  cache("companies/7/custom-fields", R"(["kept"])");
  backend.on("GET", "/companies/7/settings", Reply::json(200, {{"offline_sales_enabled", false}}));
  backend.on("GET", "/companies/7/cash-shifts/current", Reply::text(204, ""));
  backend.on("GET", "/companies/7/units", Reply::json(200, {"new"}));
  backend.on("GET", "/companies/7/custom-fields", Reply::json(500, Json::object()));
  backend.on("GET", "/companies/7/categories", Reply::json(200, {{"data", Json::array()}}));
  backend.on("GET", "/me", Reply::text(200, "not json", "application/json"));
  pass();
  EXPECT_EQ(cached("companies/7/units"), Json({"new"}));
  EXPECT_EQ(cached("companies/7/custom-fields"), Json({"kept"}));
  EXPECT_EQ(cached("companies/7/cash-shifts/current"), Json(nullptr));
  EXPECT_EQ(cached("companies/7/categories?active=true"), Json::parse(R"({"data":[]})"));
  EXPECT_EQ(cached("me"), std::nullopt);
  EXPECT_EQ(cached("companies/7/settings"), Json::parse(R"({"offline_sales_enabled":false})"));

  // A shift closed online: no offline sale until one is opened again.
  set_kv("synced:7", std::to_string(offline::unix_now()));
  backend.on("GET", "/companies/7/settings", Reply::json(200, {{"offline_sales_enabled", true}}));
  backend.on("GET", "/companies/7/sync", Reply::json(200, Json::object()));
  pass();
  EXPECT_EQ(offline::check_offline_selling(store(), "7").error().message, offline::NO_OPEN_REGISTER);
}

TEST_F(Pass, TheCataloguePullFollowsPagesAndStoresTheLastCursor) {
  used("7");
  selling_offline("7");
  set_kv("cursor:7", "c0");
  cache("companies/7/cash-shifts/current", R"({"id":"s1","register":{"warehouse_id":"w 1"}})");
  backend.on("GET", "/companies/7/cash-shifts/current",
             Reply::json(200, {{"id", "s1"}, {"register", {{"warehouse_id", "w 1"}}}}));
  offline::with_db(store(), [](offline::Database& db) {
    ASSERT_TRUE(offline::upsert_items(db, "7", std::vector<Json>{Json{{"id", "a"}}, Json{{"id", "keep"}}}));
    ASSERT_TRUE(offline::upsert_items(db, "8", std::vector<Json>{Json{{"id", "a"}}}));
    ASSERT_TRUE(offline::upsert_clients(db, "7", std::vector<Json>{Json{{"id", "b"}}}));
    ASSERT_TRUE(offline::upsert_clients(db, "8", std::vector<Json>{Json{{"id", "b"}}}));
  });
  backend.on("GET", "/companies/7/sync", [](const test::Recorded& r) {
    if (r.query.ends_with("&page=2")) {
      return Reply::json(200, {{"items", {{{"id", "p2"}, {"name", "Dos"}}}},
                               {"tombstones", {{"items", {"a"}}, {"clients", {"b"}}}},
                               {"cursor", "c2"},
                               {"as_of", "2026-02-01T00:00:00Z"}});
    }
    return Reply::json(200, {{"items", {{{"id", "p1"}, {"name", "Uno"}}}},
                             {"clients", {{{"id", "k1"}, {"name", "Ana"}}}},
                             {"next_page", "2"},
                             {"cursor", "ignored"},
                             {"as_of", "ignored"}});
  });
  pass();
  std::vector<test::Recorded> pulls = backend.requests_to("/companies/7/sync");
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].query, "since=c0&warehouse_id=w+1");
  EXPECT_EQ(pulls[1].query, "since=c0&warehouse_id=w+1&page=2");
  EXPECT_EQ(kv("cursor:7"), "c2");
  EXPECT_EQ(kv("synced_at:7"), "2026-02-01T00:00:00Z");

  EXPECT_EQ(ids("items", "7"), (std::vector<std::string>{"keep", "p1", "p2"}));
  EXPECT_EQ(ids("clients", "7"), std::vector<std::string>{"k1"});
  EXPECT_EQ(ids("items", "8"), std::vector<std::string>{"a"}) << "another company's rows stay";
  EXPECT_EQ(ids("clients", "8"), std::vector<std::string>{"b"});
}

TEST_F(Pass, ARefusedPageKeepsTheCursorAndTheRowsAlreadyReceived) {
  used("7");
  selling_offline("7");
  set_kv("cursor:7", "c0");
  set_kv("synced:7", "100");
  backend.on("GET", "/companies/7/sync", [](const test::Recorded& r) {
    if (r.query.ends_with("&page=2")) return Reply::json(500, Json::object());
    return Reply::json(200, {{"items", {{{"id", "p1"}}}}, {"next_page", "2"}});
  });
  pass();
  EXPECT_EQ(kv("cursor:7"), "c0");
  EXPECT_EQ(kv("synced:7"), "100");
  EXPECT_TRUE(store().online.load());
  EXPECT_TRUE(kv("last_sync")) << "a refused request does not end the pass";
  EXPECT_TRUE(offline::with_db(store(), [](offline::Database& db) {
                return offline::item_by_id(db, "7", "p1");
              }).value());
}

// The backend answered, so it is not away: an answer too long to read is refused like a server error.
TEST_F(Pass, AnAnswerTooLongToReadIsRefusedAndTheBackendStaysOnline) {
  used("7");
  selling_offline("7");
  set_kv("cursor:7", "c0");
  backend.on("POST", "/companies/7/invoices", Reply::endless(201));
  backend.on("GET", "/companies/7/sync", Reply::endless(200, uint64_t{10} << 40));
  const int64_t sale = queue("7");
  pass();
  EXPECT_EQ(row(sale).status, "pending") << "sent again later, under its key";
  EXPECT_EQ(row(sale).attempts, 1);
  EXPECT_EQ(kv("cursor:7"), "c0");
  EXPECT_TRUE(store().online.load());
  EXPECT_TRUE(kv("last_sync"));
}

TEST_F(Pass, AFullPageOfLargeItemsIsStoredWhole) {
  used("7");
  selling_offline("7");
  Json items = Json::array();
  for (int i = 0; i < 200; ++i)
    items.push_back({{"id", "p" + std::to_string(i)}, {"notes", std::string(16384, 'n')}});
  backend.on("GET", "/companies/7/sync", Reply::json(200, {{"items", items}, {"cursor", "c1"}}));
  pass();
  EXPECT_EQ(kv("cursor:7"), "c1");
  EXPECT_EQ(ids("items", "7").size(), 200u);
}

TEST_F(Pass, APageThatDoesNotCommitKeepsTheCursorSoTheNextPullAsksAgain) {
  used("7");
  selling_offline("7");
  set_kv("cursor:7", "c0");
  set_kv("synced:7", "100");
  backend.on("GET", "/companies/7/sync", Reply::json(200, {{"items", {{{"id", "p1"}}}}, {"cursor", "c1"}}));
  offline::with_db(store(), [](offline::Database& db) {
    ASSERT_TRUE(
        db.exec("CREATE TRIGGER lost BEFORE INSERT ON items BEGIN SELECT RAISE(ROLLBACK, 'full'); END"));
  });
  pass();
  EXPECT_EQ(kv("cursor:7"), "c0");
  EXPECT_EQ(kv("synced:7"), "100") << "offline selling does not count on a catalogue it does not hold";

  offline::with_db(store(), [](offline::Database& db) { ASSERT_TRUE(db.exec("DROP TRIGGER lost")); });
  pass();
  std::vector<test::Recorded> pulls = backend.requests_to("/companies/7/sync");
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[1].query, "since=c0");
  EXPECT_EQ(kv("cursor:7"), "c1");
  EXPECT_TRUE(offline::with_db(store(), [](offline::Database& db) {
                return offline::item_by_id(db, "7", "p1");
              }).value());
}

// The array has no `next_page`, so it ends the pull, and no cursor or time, so an empty text
// replaces c0.
TEST_F(Pass, APullThatIsNotAnObjectIsACompleteLastPage) {
  used("7");
  selling_offline("7");
  set_kv("cursor:7", "c0");
  backend.on("GET", "/companies/7/sync", Reply::text(200, "[]", "application/json"));
  pass();
  EXPECT_EQ(kv("cursor:7"), "");
  EXPECT_EQ(kv("synced_at:7"), "");
  EXPECT_TRUE(kv("synced:7"));
}

// Each answer names another page, so only MAX_PULL_PAGES ends the pull. It counts as incomplete,
// with no cursor and no `synced:7`, yet the pass goes on and records its end.
TEST_F(Pass, APullWithoutALastPageStopsAfterItsBound) {
  used("7");
  selling_offline("7");
  backend.on("GET", "/companies/7/sync", Reply::json(200, {{"next_page", "again"}}));
  pass();
  EXPECT_EQ(backend.count("GET", "/companies/7/sync"), static_cast<size_t>(offline::sync::MAX_PULL_PAGES));
  EXPECT_FALSE(kv("cursor:7"));
  EXPECT_FALSE(kv("synced:7"));
  EXPECT_TRUE(kv("last_sync"));
}

// A dropped connection differs from a refusal: it clears the flag, ends the pass with no request
// for company 8 and leaves `last_sync` unset.
TEST_F(Pass, ALostBackendDuringTheRefreshEndsThePass) {
  used("7");
  used("8");
  selling_offline("7");
  backend.on("GET", "/companies/7/custom-fields", Reply::drop());  // the fifth request
  pass();
  std::vector<std::string> expected = warm_targets("7");
  // Keeps the requests up to and including the dropped one, so the number must follow the place of
  // custom-fields in `cache_texts`.
  expected.resize(5);
  std::vector<std::string> asked = targets();
  // The client may try a dropped request once more before it gives up.
  if (asked.size() == 6 && asked[5] == asked[4]) asked.pop_back();
  EXPECT_EQ(asked, expected);
  EXPECT_FALSE(store().online.load());
  EXPECT_FALSE(kv("last_sync"));
  EXPECT_FALSE(kv("synced:7"));
}

// The outbox is sent before the cache refresh, so a backend lost on the sale leaves the settings
// unasked for.
TEST_F(Pass, ALostBackendDuringTheFlushEndsThePassBeforeAnyRefresh) {
  used("7");
  queue("7");
  backend.on("POST", "/companies/7/invoices", Reply::drop());
  pass();
  EXPECT_EQ(backend.count("GET", "/companies/7/settings"), 0u);
  EXPECT_FALSE(store().online.load());
  EXPECT_FALSE(kv("last_sync"));
}

TEST_F(Pass, ASignInProblemEndsEachRefreshButNotThePass) {
  used("7");
  used("8");
  sign_in("u1", 0);
  backend.on("POST", "/auth/refresh", Reply::json(401, Json::object()));
  pass();
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /auth/refresh"})
      << "signed out, every later call fails at once";
  EXPECT_TRUE(store().online.load());
  EXPECT_TRUE(kv("last_sync"));
}

// The pass only tries the lock. If it waited, `pass` would block for good here, as the guard is
// released after it returns.
TEST_F(Pass, APassFindingAnotherRunningDoesNothing) {
  used("7");
  std::optional<common::AsyncMutex::Guard> running = store().sync_lock.try_lock();
  ASSERT_TRUE(running);
  pass();
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_FALSE(kv("last_sync"));
  running.reset();
  pass();
  EXPECT_FALSE(backend.requests().empty());
}

// The order is requeue, probe, pass. With 503 the row is already pending again but nothing is
// sent; with 200 the flag is set and the row issued, and the answer's status is taken after the
// pass, hence 0 pending.
TEST_F(Pass, SynchroniseNowProbesAndPasses) {
  store().online = false;
  const int64_t id = queue("7");
  offline::with_db(store(), [&](offline::Database& db) {
    (void)db.run("UPDATE outbox SET status = 'failed' WHERE id = ?1", {id});
  });
  backend.on("POST", "/companies/7/invoices", Reply::json(201, Json::object()));

  backend.on("GET", "/health", Reply::json(503, Json::object()));
  Json status = Json::parse(app.post("/api/desktop/offline/sync").body);
  EXPECT_EQ(status["online"], false);
  EXPECT_EQ(status["pending"], 1) << "the failed row was queued again";
  EXPECT_EQ(backend.count("POST", "/companies/7/invoices"), 0u);

  backend.on("GET", "/health", Reply::json(200, Json::object()));
  status = Json::parse(app.post("/api/desktop/offline/sync").body);
  EXPECT_EQ(status["online"], true);
  EXPECT_EQ(status["pending"], 0);
  EXPECT_TRUE(status["last_sync"].is_number());
  EXPECT_EQ(row(id).status, "issued");
}

}  // namespace

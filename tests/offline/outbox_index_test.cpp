// Outbox rows are never deleted, so the statements that run on every capture, status poll and
// flush must reach their rows through an index instead of reading the whole history; the item
// search must not visit the catalogue in the order of its identifiers.
#include <set>

#include "offline/status.h"
#include "sqlite_probe.h"
#include "sync_fixture.h"

namespace {

using sync_test::SyncFixture;

class OutboxIndexes : public SyncFixture {
 protected:
  offline::Database& connection() { return **store().db.lock(); }
};

TEST_F(OutboxIndexes, CapturesCountsAndFlushesSearchAnIndex) {
  std::vector<std::string> texts;
  {
    offline_test::StatementLog log(connection());
    // The replay lookup runs before the body is read, so a refused capture runs it too.
    (void)offline::capture_offline_sale(
        store(), {.company = "7", .user = "u1", .body = "{}", .idempotency_key = "web-key-1"});
    (void)offline::status(store(), "u1");
    (void)offline::status(store(), std::nullopt);
    (void)offline::pending_count_for_company(store(), "7");
    flush();
    texts = log.texts();
  }

  std::set<std::string> reads;
  for (const std::string& text : texts) {
    if (text.starts_with("SELECT") && text.find(" FROM outbox ") != std::string::npos) reads.insert(text);
  }
  ASSERT_EQ(reads.size(), 4u) << "the replay lookup, the two counts and the pending read";
  std::set<std::string> used;
  for (const std::string& read : reads) {
    SCOPED_TRACE(read);
    const std::vector<std::string> plan = offline_test::query_plan(connection(), read);
    ASSERT_FALSE(plan.empty());

    EXPECT_TRUE(plan[0].starts_with("SEARCH outbox USING ")) << testing::PrintToString(plan);
    for (const char* index : {"outbox_key", "outbox_status_user"}) {
      if (plan[0].find(std::string("INDEX ") + index + " (") != std::string::npos) used.insert(index);
    }
  }
  EXPECT_EQ(used, (std::set<std::string>{"outbox_key", "outbox_status_user"}));
}

TEST_F(OutboxIndexes, TheItemSearchWalksTheCatalogueInNameOrder) {
  std::vector<std::string> texts;
  {
    offline_test::StatementLog log(connection());
    (void)offline::search_items(connection(),
                                {.company = "7", .search = "pan", .active_only = true, .limit = 60});
    texts = log.texts();
  }
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(offline_test::query_plan(connection(), texts[0]),
            (std::vector<std::string>{"SEARCH items USING INDEX items_search (company=?)"}))
      << "no sort, no visit in identifier order";
}

}  // namespace

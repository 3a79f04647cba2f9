// The encrypted database file, its key-value and cache statements, and the clock.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixture.h"

namespace {

using offline_test::KEY;
using offline_test::StoreFixture;

// A path that can't be opened gives an empty string rather than an error, because the iterators of
// a failed stream meet at once. Binary mode keeps the bytes exactly as they lie on disk.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Database : public StoreFixture {};

// Shared by the test of a new file and the test of an older one, so an index added here is
// expected in both.
const std::vector<std::string> INDEXES = {"outbox_pending", "outbox_key", "outbox_status_user",
                                          "items_search"};

TEST_F(Database, MissingFileIsCreatedWithTheTablesAndTheIndexes) {
  open();
  for (const char* name : {"kv", "cache", "items", "clients", "outbox"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {name}), 1);
  }
  for (const std::string& name : INDEXES) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", {name}), 1)
        << name;
  }
  // The mode is asked through the open connection; in WAL mode a commit goes to the "-wal" file
  // first, which is why other tests checkpoint before they look at the main file.
  auto mode = db().query("PRAGMA journal_mode", {});
  ASSERT_TRUE(mode && mode->step() == offline::Statement::Step::Row);
  EXPECT_EQ(mode->text(0), "wal");
  EXPECT_EQ(count("PRAGMA synchronous"), 2) << "synchronous FULL";
  // SQLite reads a negative cache_size as KiB instead of pages: 65536 KiB / 1024 = 64 MiB,
  // whatever the page size.
  EXPECT_EQ(count("PRAGMA cache_size"), -65536) << "64 MiB of pages, enough for a large catalogue";
}

// Three of the four indexes are dropped and outbox_pending stays, so the next open has to create
// what is absent and also accept what is already there.
TEST_F(Database, AFileMadeBeforeTheNewIndexesGainsThemOnItsNextOpen) {
  open();
  outbox_row("u1", "pending");
  sql("DROP INDEX outbox_key");
  sql("DROP INDEX outbox_status_user");
  sql("DROP INDEX items_search");
  // Closes the store's connection, so the open below starts from the file alone. Until
  // attach_database gives the store a connection again, db() and count() have none to use.
  store.db.lock()->reset();

  auto again = offline::open_offline_db(db_path(), KEY);
  ASSERT_TRUE(again) << again.error().text();
  offline::attach_database(store, std::move(*again));
  for (const std::string& name : INDEXES) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", {name}), 1)
        << name;
  }
  // Building the indexes must leave the queued row in place: it was written before they were
  // dropped.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 1);
  EXPECT_EQ(db().query_text("PRAGMA integrity_check", {}), "ok");
}

TEST_F(Database, ReopeningWithTheRightKeyKeepsTheRows) {
  open();
  ASSERT_TRUE(offline::kv_set(db(), "device", "d-1"));
  outbox_row("u1", "pending");
  store.db.lock()->reset();

  auto again = offline::open_offline_db(db_path(), KEY);
  ASSERT_TRUE(again) << again.error().text();
  // The reopened connection is not attached to the store, so this test reads through it directly
  // and not through db().
  EXPECT_EQ(offline::kv_get(*again, "device"), "d-1");
  auto rows = again->query("SELECT COUNT(*) FROM outbox", {});
  ASSERT_TRUE(rows && rows->step() == offline::Statement::Step::Row);
  EXPECT_EQ(rows->integer(0), 1);
}

TEST_F(Database, AnotherKeyOrAForeignFileIsNotADatabase) {
  open();
  ASSERT_TRUE(offline::kv_set(db(), "device", "d-1"));
  store.db.lock()->reset();

  auto other_key = offline::open_offline_db(db_path(), std::string(64, 'f'));
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error().primary_code(), offline::SQLITE_NOTADB_CODE) << other_key.error().text();

  const auto foreign = dir.path() / "notes.db";
  // The temporary stream is closed at the end of this statement, so all 8192 bytes are in the file
  // before it is opened as a database.
  std::ofstream(foreign) << std::string(8192, 'x');
  auto not_db = offline::open_offline_db(foreign, KEY);
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error().primary_code(), offline::SQLITE_NOTADB_CODE) << not_db.error().text();
  EXPECT_EQ(std::filesystem::file_size(foreign), 8192u) << "a refused file is left as it was";
}

TEST_F(Database, OpeningWritesNothingToStandardError) {
  open();
  store.db.lock()->reset();
  // Capturing starts after the good open and close, so the text compared is that of the refused
  // open alone. It is collected before the expectations, whose own output would otherwise mix with
  // it.
  testing::internal::CaptureStderr();
  auto refused = offline::open_offline_db(db_path(), std::string(64, 'f'));
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(refused);
  EXPECT_EQ(written, "");
}

TEST_F(Database, NothingOfTheFileIsPlaintext) {
  open();
  const std::string marker = "PlainMarker-Harina-0451";
  ASSERT_TRUE(offline::kv_set(db(), "marker", marker));
  // The marker goes in twice, as a kv value and inside a cached body, so both tables are covered
  // by the search.
  ASSERT_TRUE(
      offline::cache_response(db(), "companies/7/items", "7", R"({"data":[{"name":")" + marker + R"("}]})"));
  // Move everything from the write-ahead log into the main file, then read both.
  sql("PRAGMA wal_checkpoint(TRUNCATE)");
  store.db.lock()->reset();
  // Closing the last connection normally removes the "-wal" file; its bytes then read as empty and
  // the three searches find nothing.
  for (const auto& path : {db_path(), std::filesystem::path(db_path().string() + "-wal")}) {
    SCOPED_TRACE(path.string());
    std::string bytes = file_bytes(path);
    EXPECT_EQ(bytes.find(marker), std::string::npos);
    // An unencrypted SQLite file begins with this text, and its schema table holds the CREATE
    // TABLE statements word for word.
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);
  }
  // An empty main file would also pass the searches, so its size is checked apart.
  EXPECT_GT(std::filesystem::file_size(db_path()), 0u);
}

TEST_F(Database, PathWithANulCharacterIsRefused) {
  // The explicit length keeps the NUL inside the string: 3 + 1 + 7 = 11 characters. Without it the
  // name would end at "off".
  auto refused = offline::open_offline_db(dir.path() / std::string("off\0line.db", 11), KEY);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().code, 0);
}

TEST_F(Database, KeyWithQuotesStaysOneLiteral) {
  // Whatever the credential store holds is used as given; a quote in it must not end the literal.
  auto db = offline::open_offline_db(db_path(), "ab'; DROP TABLE kv; --");
  ASSERT_TRUE(db) << db.error().text();
  // Writing to kv and reading back shows that the DROP TABLE text in the key never ran as a
  // statement.
  ASSERT_TRUE(offline::kv_set(*db, "k", "v"));
  EXPECT_EQ(offline::kv_get(*db, "k"), "v");
}

TEST_F(Database, KeyValueEntries) {
  open();
  EXPECT_EQ(offline::kv_get(db(), "last_sync"), std::nullopt);
  ASSERT_TRUE(offline::kv_set(db(), "last_sync", "10"));
  ASSERT_TRUE(offline::kv_set(db(), "last_sync", "20"));
  EXPECT_EQ(offline::kv_get(db(), "last_sync"), "20");
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv"), 1);
}

TEST_F(Database, LaterCacheWriteKeepsTheFirstCompany) {
  open();
  ASSERT_TRUE(offline::cache_response(db(), "companies/7/settings", "7", R"({"a":1})"));
  // Puts the time far back, since two writes within the same second could otherwise not be told
  // apart.
  sql("UPDATE cache SET saved_at = 5");
  ASSERT_TRUE(offline::cache_response(db(), "companies/7/settings", "8", R"({"a":2})"));
  EXPECT_EQ(offline::cache_get(db(), "companies/7/settings"), R"({"a":2})");
  auto row = db().query("SELECT company, saved_at FROM cache WHERE url = ?1", {"companies/7/settings"});
  ASSERT_TRUE(row && row->step() == offline::Statement::Step::Row);
  EXPECT_EQ(row->text(0), "7");
  // The second write renewed saved_at from 5 to the present; the 5 seconds allow for a slow run.
  EXPECT_GE(row->integer(1), offline::unix_now() - 5);
}

TEST_F(Database, CachedJsonTellsItsThreeResults) {
  {
    offline::CachedJson closed = offline::cached_json(store, "me");
    EXPECT_FALSE(closed.store_available);
    EXPECT_FALSE(closed.value);
  }
  open();
  ASSERT_TRUE(offline::cache_response(db(), "null-answer", "", "null"));
  ASSERT_TRUE(offline::cache_response(db(), "html", "", "<html></html>"));
  ASSERT_TRUE(offline::cache_response(db(), "me", "", R"({"id":"u1"})"));

  struct Case {
    const char* url;
    std::optional<offline::Json> value;
  };
  // The text "null" is valid JSON, so it gives a value that holds null, while HTML that doesn't
  // parse and a missing url both give no value.
  for (const Case& c : {Case{"null-answer", offline::Json(nullptr)}, Case{"html", std::nullopt},
                        Case{"missing", std::nullopt}, Case{"me", offline::Json{{"id", "u1"}}}}) {
    SCOPED_TRACE(c.url);
    offline::CachedJson found = offline::cached_json(store, c.url);
    EXPECT_TRUE(found.store_available);
    EXPECT_EQ(found.value, c.value);
  }
}

TEST_F(Database, NextTextRowSkipsNullsAndEnds) {
  open();
  sql("CREATE TABLE t (v)");
  // The column has no type, so 5 is stored as an integer and comes back as "5". The NULL stands
  // before other rows to show that it is skipped and doesn't end the reading.
  sql("INSERT INTO t (v) VALUES ('a'), (NULL), (5), ('b')");
  auto rows = db().query("SELECT v FROM t ORDER BY rowid", {});
  ASSERT_TRUE(rows);
  std::vector<std::string> read;
  while (auto text = offline::next_text_row(*rows)) read.push_back(*text);
  EXPECT_EQ(read, (std::vector<std::string>{"a", "5", "b"}));
}

TEST_F(Database, AnEmptyViewBindsTheEmptyTextNeverNull) {
  // A default view has no data pointer, which SQLite would take for NULL.
  open();
  // With NOT NULL, a view bound as NULL would make the insert fail.
  sql("CREATE TABLE t (v TEXT NOT NULL)");
  ASSERT_TRUE(db().run("INSERT INTO t (v) VALUES (?1)", {std::string_view{}}));
  EXPECT_EQ(db().query_text("SELECT v FROM t WHERE v = ''", {}), "");
}

TEST(IdOf, TextIdOfObjectsOnly) {
  using offline::Json;
  EXPECT_EQ(offline::id_of(Json{{"id", "a"}}), "a");
  EXPECT_EQ(offline::id_of(Json{{"id", 5}}), std::nullopt);
  EXPECT_EQ(offline::id_of(Json{{"name", "a"}}), std::nullopt);
  // An array has no keys to look up; it gives no id instead of throwing.
  EXPECT_EQ(offline::id_of(Json::array({"a"})), std::nullopt);
}

TEST(ParseInt64, SignedDecimalOnly) {
  struct Case {
    std::string text;
    std::optional<int64_t> value;
  };
  // Both ends of the int64_t range parse, and one past the upper end gives no value rather than
  // wrapping. One sign is allowed and needs a digit after it; spaces on either side are refused.
  for (const Case& c : std::vector<Case>{{"0", 0},
                                         {"120", 120},
                                         {"+7", 7},
                                         {"-7", -7},
                                         {"9223372036854775807", INT64_MAX},
                                         {"-9223372036854775808", INT64_MIN},
                                         {"9223372036854775808", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"-", std::nullopt},
                                         {"+-1", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"1 ", std::nullopt},
                                         {"1a", std::nullopt},
                                         {"0x10", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(offline::parse_int64(c.text), c.value);
  }
}

TEST(Clock, BeforeNineteenSeventyIsZero) {
  using namespace std::chrono;
  EXPECT_EQ(offline::unix_seconds(system_clock::time_point{} - hours(24)), 0);
  // Part seconds are cut off, not rounded: 1999 ms is 1.
  EXPECT_EQ(offline::unix_seconds(system_clock::time_point{} + milliseconds(1999)), 1);
  EXPECT_EQ(offline::utc_text(offline::unix_seconds(system_clock::time_point{} - seconds(1))),
            "1970-01-01T00:00:00Z");
}

TEST(Clock, UtcText) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // The dates cover padding of single digits, the leap day of 2000, and the last second of
  // February 2100, which has 28 days since 2100 is no leap year. The last case is the final second
  // that fits a four-digit year.
  for (const Case& c : {Case{0, "1970-01-01T00:00:00Z"}, Case{1769850307, "2026-01-31T09:05:07Z"},
                        Case{951782400, "2000-02-29T00:00:00Z"}, Case{4107542399, "2100-02-28T23:59:59Z"},
                        Case{253402300799, "9999-12-31T23:59:59Z"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(offline::utc_text(c.seconds), c.text);
  }
  EXPECT_EQ(offline::utc_now_text().size(), 20u);
  EXPECT_GT(offline::unix_now(), 1700000000);
}

}  // namespace

// The write-through cache, the local items and clients, the company-use record and the sign-out reset.
#include <gtest/gtest.h>

#include "fixture.h"
#include "offline/cache.h"
#include "offline/sync_ids.h"

namespace {

using offline::Json;
using offline_test::StoreFixture;

// The address split into segments, without any query. It is this, not the URL text, that decides
// whether an answer also refreshes local rows.
const std::vector<std::string> ITEMS_PATH = {"companies", "7", "items"};
const std::vector<std::string> CLIENTS_PATH = {"companies", "7", "clients"};

class Cache : public StoreFixture {
 protected:
  void SetUp() override { open(); }

  // Looks up by URL alone, so a URL must be given exactly as it was stored, query included.
  std::optional<std::string> cached(const std::string& url) { return offline::cache_get(db(), url); }

  // The columns of one local row, "|"-joined.
  std::string item_row(const std::string& id) {
    auto row = db().query(
        "SELECT name, barcode, number, category_id, active, body FROM items WHERE company = '7' AND id = ?1",
        {id});
    // A failed query and a missing row both give this text, so a comparison fails with something
    // readable instead of reading a row that is not there.
    if (!row || row->step() != offline::Statement::Step::Row) return "(none)";
    return std::string(*row->text(0)) + "|" + std::string(*row->text(1)) + "|" +
           std::to_string(row->integer(2)) + "|" + std::string(*row->text(3)) + "|" +
           std::to_string(row->integer(4)) + "|" + std::string(*row->text(5));
  }
  std::string client_row(const std::string& id) {
    auto row = db().query(
        "SELECT name, document, number, final, active FROM clients WHERE company = '7' AND id = ?1", {id});
    if (!row || row->step() != offline::Statement::Step::Row) return "(none)";
    // The brackets make spaces at the ends of the name visible, as in "[Ana  ]".
    return "[" + std::string(*row->text(0)) + "]|" + std::string(*row->text(1)) + "|" +
           std::to_string(row->integer(2)) + "|" + std::to_string(row->integer(3)) + "|" +
           std::to_string(row->integer(4));
  }
};

struct BodyCase {
  std::string label;
  std::string body;
  bool stored;
};
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.label;
}

// Joins the Cache fixture with a parameter, so each case starts with its own opened store.
class RememberBody : public Cache, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(RememberBody, StoresOnlyOneJsonValueOfAtMostTwoMebibytes) {
  const BodyCase& c = GetParam();
  offline::remember_answer(store, "7", std::vector<std::string>{"companies", "7", "settings"},
                           "companies/7/settings", c.body);
  EXPECT_EQ(cached("companies/7/settings").has_value(), c.stored);
  if (c.stored) {
    // The object case has spaces and its key b before a, so a body that was parsed and written out
    // again would differ here.
    EXPECT_EQ(cached("companies/7/settings"), c.body) << "stored as received";
  }
}

// The two quotes count towards the size: 2097152 gives 2097150 letters between them. The size must
// be at least 2, since the subtraction is unsigned and would wrap.
std::string json_string_of_size(size_t size) {
  return "\"" + std::string(size - 2, 'a') + "\"";
}
// Gives twice as many bytes as levels. At 100000 levels that is 200000 bytes, far below the size
// limit, so the refusal must come from the depth.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The limit is 2 * 1024 * 1024 = 2097152 bytes, and that size is still accepted. The labels become
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RememberBody,
    ::testing::Values(BodyCase{"exactly_2_MiB", json_string_of_size(2097152), true},
                      BodyCase{"one_byte_over_2_MiB", json_string_of_size(2097153), false},
                      BodyCase{"object", R"({"b": 1, "a": [true, null]})", true},
                      BodyCase{"null", "null", true}, BodyCase{"html", "<!doctype html><p>hola</p>", false},
                      BodyCase{"empty", "", false}, BodyCase{"two_values", "{} {}", false},
                      BodyCase{"trailing_comma", R"({"a":1,})", false},
                      BodyCase{"not_utf8", "\"caf\xe9\"", false}, BodyCase{"nested_512", nested(512), true},
                      // deeper nesting would overflow the stack when written back or answered
                      BodyCase{"nested_100000", nested(100000), false}),
    [](const auto& info) { return info.param.label; });

TEST_F(Cache, ListAnswersRefreshTheLocalRowsTheyHold) {
  // The URL carries the search but the segments do not, so each page is cached under its own URL
  // while all of them feed the same local rows.
  offline::remember_answer(store, "7", ITEMS_PATH, "companies/7/items?search=pan",
                           R"({"data":[{"id":"a","name":"Pan"},{"id":"b","name":"Pancho"}],"page":1})");
  offline::remember_answer(store, "7", CLIENTS_PATH, "companies/7/clients",
                           R"({"data":[{"id":"c","name":"Ana"}]})");
  EXPECT_TRUE(cached("companies/7/items?search=pan"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE company = '7'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE company = '7'"), 1);

  // A later page replaces the row of the same id.
  offline::remember_answer(store, "7", ITEMS_PATH, "companies/7/items?page=2",
                           R"({"data":[{"id":"a","name":"Pan grande"}]})");
  // Members absent from the answer become defaults: empty barcode and category, number 0, active
  // 1. The row is replaced as a whole, not merged with the earlier one.
  EXPECT_EQ(item_row("a"), R"(Pan grande||0||1|{"id":"a","name":"Pan grande"})");
  // Row b is still there although the later page did not contain it: an answer adds or replaces
  // rows but removes none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 2);
}

TEST_F(Cache, AnswersThatAreNotListsTouchNoLocalRow) {
  struct Case {
    std::vector<std::string> segments;
    std::string body;
  };
  // Each case misses one condition. The first three have the right path but no array under data;
  // the last three have a proper list but a path that is not a company's items or clients.
  for (const Case& c : std::vector<Case>{
           {ITEMS_PATH, R"({"items":[{"id":"a"}]})"},
           {ITEMS_PATH, R"({"data":{"id":"a"}})"},
           {ITEMS_PATH, R"([{"id":"a"}])"},
           {{"companies", "7", "units"}, R"({"data":[{"id":"a"}]})"},
           {{"companies", "7", "items", "a"}, R"({"data":[{"id":"a"}]})"},
           {{"other", "7", "items"}, R"({"data":[{"id":"a"}]})"},
       }) {
    std::string url;
    for (const auto& s : c.segments) url += s + "/";
    SCOPED_TRACE(url + " " + c.body);
    offline::remember_answer(store, "7", c.segments, url, c.body);
    EXPECT_TRUE(cached(url)) << "the answer itself is cached";
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
  }
}

// Checks how loosely typed members turn into columns. A member of the wrong type gives the column
// its default, while the body keeps the value as it came, with the keys sorted.
TEST_F(Cache, ItemColumns) {
  struct Case {
    std::string item;
    std::string row;  // name|barcode|number|category_id|active|body
  };
  // Only a literal false makes an item inactive; null, "no" or no member at all leave it active.
  // The number must be an integer that fits in 64 signed bits: 9223372036854775807 is kept, one
  // more gives 0, and so do 1.5 and "12".
  const std::vector<Case> cases = {
      {R"({"id":"i1","name":"Pan","barcode":"779","number":120,"category_id":"c1","is_active":true})",
       R"(Pan|779|120|c1|1|{"barcode":"779","category_id":"c1","id":"i1","is_active":true,"name":"Pan","number":120})"},
      {R"({"id":"i2","is_active":false})", R"(||0||0|{"id":"i2","is_active":false})"},
      {R"({"id":"i3","is_active":null,"number":1.5})", R"(||0||1|{"id":"i3","is_active":null,"number":1.5})"},
      {R"({"id":"i4","is_active":"no","number":"12"})",
       R"(||0||1|{"id":"i4","is_active":"no","number":"12"})"},
      {R"({"id":"i5","number":9223372036854775807})",
       R"(||9223372036854775807||1|{"id":"i5","number":9223372036854775807})"},
      {R"({"id":"i6","number":9223372036854775808})", R"(||0||1|{"id":"i6","number":9223372036854775808})"},
      {R"({"id":"i7","number":-3,"name":5,"barcode":null})",
       R"(||-3||1|{"barcode":null,"id":"i7","name":5,"number":-3})"},
  };
  // The parsed values are kept because the loop below takes each id from them to find its row.
  std::vector<Json> values;
  for (const Case& c : cases) values.push_back(Json::parse(c.item));
  with_db(store, [&](offline::Database& conn) { ASSERT_TRUE(offline::upsert_items(conn, "7", values)); });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].item);
    EXPECT_EQ(item_row(values[i]["id"].get<std::string>()), cases[i].row);
  }
}

// The name column joins name, commercial_name and display_name with single spaces, and an empty
// part keeps its space. Ana alone becomes "Ana" and two spaces; Final as display name alone gets
// two spaces in front.
TEST_F(Cache, ClientColumns) {
  struct Case {
    std::string client;
    std::string row;  // [name]|document|number|final|active
  };
  // The two flags have opposite defaults: final is 1 only for a literal true, so the number 1
  // gives 0, while active is 0 only for a literal false. The document stays text and keeps its
  // leading zeros.
  const std::vector<Case> cases = {
      {R"({"id":"c1","name":"Ana"})", "[Ana  ]||0|0|1"},
      {R"({"id":"c2","name":"Ana","commercial_name":"Tienda","display_name":"Ana T","document_number":"001"})",
       "[Ana Tienda Ana T]|001|0|0|1"},
      {R"({"id":"c3","display_name":"Final","is_final_consumer":true,"number":4})", "[  Final]||4|1|1"},
      {R"({"id":"c4","is_final_consumer":1,"is_active":false})", "[  ]||0|0|0"},
  };
  std::vector<Json> values;
  for (const Case& c : cases) values.push_back(Json::parse(c.client));
  with_db(store, [&](offline::Database& conn) { ASSERT_TRUE(offline::upsert_clients(conn, "7", values)); });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].client);
    EXPECT_EQ(client_row(values[i]["id"].get<std::string>()), cases[i].row);
  }
}

TEST_F(Cache, ValuesThatAreNotObjectsLandInTheRowWithoutId) {
  // Neither 42 nor "x" has an id, so both get the empty id and share one row.
  offline::remember_answer(store, "7", ITEMS_PATH, "companies/7/items", R"({"data":[42,"x"]})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(item_row(""), R"(||0||1|"x")") << "the later value replaced the first";
}

TEST_F(Cache, NoContentIsStoredAsNull) {
  // The URL comes before the company here, the reverse of remember_answer. The stored text null is
  // a cached value, distinct from the empty optional that stands for nothing cached.
  offline::remember_no_content(store, "companies/7/cash-shifts/current", "7");
  EXPECT_EQ(cached("companies/7/cash-shifts/current"), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cache WHERE company = '7'"), 1);
}

// The interval is measured from the time held in memory in company_seen, not from the stored
// value. The test sets that time directly, so it need not wait.
TEST_F(Cache, CompanyUseIsWrittenAtMostOnceAMinute) {
  struct Case {
    std::string label;
    std::optional<int64_t> seen_ago;  // the use recorded in this run, seconds ago
    bool written;
  };
  // 58 and not 59 leaves room for the clock: if a second passes between reading now and the call,
  // the age is 59, still under the limit of 60.
  for (const Case& c : std::vector<Case>{{"first use", std::nullopt, true},
                                         {"58 s after", 58, false},
                                         {"60 s after", 60, true},
                                         {"an hour after", 3600, true}}) {
    SCOPED_TRACE(c.label);
    const int64_t now = offline::unix_now();
    store.company_seen.with([&](auto& seen) {
      seen.clear();
      if (c.seen_ago) seen["7"] = now - *c.seen_ago;
    });
    // A marker that is no time at all: if it is still there afterwards, nothing was written.
    ASSERT_TRUE(offline::kv_set(db(), "company:7", "old"));
    offline::touch_company(store, "7");
    std::string value = offline::kv_get(db(), "company:7").value_or("");
    if (c.written) {
      // At least now, not equal to it, because the clock may have moved on before the call read
      // it.
      EXPECT_GE(std::stoll(value), now);
      EXPECT_GE(store.company_seen.with([](auto& seen) { return seen["7"]; }), now);
    } else {
      EXPECT_EQ(value, "old");
    }
  }
}

TEST_F(Cache, SignOutEmptiesTheCopyAndKeepsTheBookkeeping) {
  offline::remember_answer(store, "7", ITEMS_PATH, "companies/7/items", R"({"data":[{"id":"a"}]})");
  offline::remember_answer(store, "7", CLIENTS_PATH, "companies/7/clients", R"({"data":[{"id":"b"}]})");
  // Besides writing company:7, this records the use in memory, which the last check of the test
  // relies on.
  offline::touch_company(store, "7");
  // A pending row stands for work not yet sent, which must survive the sign-out.
  outbox_row("u1", "pending");
  // The flag says whether the key outlives the reset. Some pairs differ only slightly: synced:7
  // goes but synced_at:7 stays, and company:7 goes but companies stays. A reset that matched
  // shorter prefixes, without the colon, would delete too much.
  const std::vector<std::pair<std::string, bool>> entries = {
      {"cursor:7", false}, {"synced:7", false}, {"device", true},      {"last_sync", true},
      {"set_aside", true}, {"seq:7", true},     {"synced_at:7", true}, {"companies", true}};
  for (const auto& [key, kept] : entries) ASSERT_TRUE(offline::kv_set(db(), key, "v"));

  offline::reset_for_sign_out(store);

  for (const char* table : {"items", "clients", "cache"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 1);
  EXPECT_EQ(offline::kv_get(db(), "company:7"), std::nullopt);
  for (const auto& [key, kept] : entries) {
    SCOPED_TRACE(key);
    EXPECT_EQ(offline::kv_get(db(), key).has_value(), kept);
  }
  // The in-memory record survives the sign-out: a use within the minute writes nothing.
  offline::touch_company(store, "7");
  EXPECT_EQ(offline::kv_get(db(), "company:7"), std::nullopt);
}

TEST(CacheNotOpen, WritesNothingAndStillRecordsCompanyUse) {
  // Only lends its executor to the store and is never run. It is declared first so that it is
  // destroyed after the store.
  boost::asio::io_context io;
  offline::Store store(io.get_executor());
  offline::touch_company(store, "7");
  offline::remember_answer(store, "7", ITEMS_PATH, "companies/7/items", R"({"data":[{"id":"a"}]})");
  offline::remember_no_content(store, "companies/7/cash-shifts/current", "7");
  offline::reset_for_sign_out(store);
  // The use is recorded in memory even though there was no database to write it to.
  EXPECT_EQ(store.company_seen.with([](auto& seen) { return seen.count("7"); }), 1u);
  // None of the calls above opened a database on its own.
  EXPECT_FALSE(*store.db.lock());
}

// A missing key, a value of another type and a value that is not an object all read as the
// default, so callers cannot tell these apart. number_field takes no key: it reads number, which
// is why it gives -2 here and not the 5 under n.
TEST(Fields, TextAndNumber) {
  const Json item = Json::parse(R"({"name":"Pan","n":5,"number":-2})");
  EXPECT_EQ(offline::text_field(item, "name"), "Pan");
  EXPECT_EQ(offline::text_field(item, "n"), "");
  EXPECT_EQ(offline::text_field(item, "absent"), "");
  EXPECT_EQ(offline::text_field(Json::array({"name"}), "name"), "");
  EXPECT_EQ(offline::number_field(item), -2);
  EXPECT_EQ(offline::number_field(Json(5)), 0);
}

// Keeps duplicates and skips whatever is not a string, including an object that has an id of its
// own. Anything but an array gives an empty list.
TEST(CollectIds, StringElementsInOrder) {
  EXPECT_EQ(offline::sync::collect_ids(Json::parse(R"(["a", 1, null, "b", {"id":"c"}, "a"])")),
            (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(offline::sync::collect_ids(Json::parse(R"({"a":"b"})")).empty());
}

}  // namespace

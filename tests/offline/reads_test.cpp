// Offline answers to the web client's requests: local searches, single rows, cached answers, refusals.
#include <gtest/gtest.h>

#include "fixture.h"
#include "offline/cache.h"
#include "offline/reads.h"

namespace {

using offline::Json;
using offline_test::StoreFixture;

// Builds the request that offline_answer takes from a short target such as
// "companies/7/items?limit=1". The user stays at its default, so a test that needs one sets it on
// the result.
offline::OfflineRequest request(std::string method, std::string_view target,
                                server::Lang lang = server::Lang::Es) {
  offline::OfflineRequest r;
  r.method = std::move(method);
  r.lang = lang;
  std::string_view path = target.substr(0, target.find('?'));
  // The suffix keeps its "?", so "companies/7/units?x=1" gives "?x=1", and a target without a
  // query leaves it untouched. The cached answers depend on this, since their keys carry the query
  // in the same form.
  if (path.size() < target.size()) r.query_suffix = std::string(target.substr(path.size()));
  // The bound is inclusive so that an empty path still gives one empty segment and a trailing
  // slash gives an empty last one. For "companies/7/items", of 17 characters, the segments start
  // at 0, 10 and 12; the last search finds no slash, is held to 17, and start becomes 18, which
  // ends the loop.
  for (size_t start = 0; start <= path.size();) {
    size_t slash = std::min(path.find('/', start), path.size());
    r.segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // Paths outside a company, such as "me", leave the company at its default.
  if (r.segments.size() >= 2 && r.segments[0] == "companies") r.company = r.segments[1];
  return r;
}

// The "id" members of a list answer's rows, in order.
std::vector<std::string> ids(const http::Answer& answer) {
  std::vector<std::string> out;
  Json page = Json::parse(answer.body);
  // A row without an id shows as "?" instead of vanishing from the comparison. An object without
  // "data" reads as an empty list, because operator[] adds a null member, so Search checks the
  // status before it compares ids.
  for (const Json& row : page["data"]) out.push_back(row.value("id", "?"));
  return out;
}

// Gives each test a freshly filled store. Expected orders and counts in the tests rest on these
// rows, so a row added here changes the unfiltered lists and the searches that match it.
class Reads : public StoreFixture {
 protected:
  void SetUp() override {
    open();
    // The rows differ in one trait per rule: i1 and i2 differ in the case of their names and in
    // is_active, and i3 has no is_active at all, which the status=active search expects to count
    // as active.
    items(
        {R"({"id":"i1","name":"Pan","barcode":"7790001","number":120,"category_id":"bak","is_active":true})",
         R"({"id":"i2","name":"pan dulce","barcode":"7790002","number":121,"category_id":"bak","is_active":false})",
         R"({"id":"i3","name":"Leche","barcode":"7790003","number":5,"category_id":"milk"})"});
    // "ana" appears as a whole name (k5), as a word between spaces (k3) and inside a longer name
    // (k4), so trimmed and untrimmed patterns give different results. k1 has the number 120, as
    // item i1 does, which lets the two kinds of search be compared on the same text.
    clients({R"({"id":"k1","name":"Zoe","number":120})",
             R"({"id":"k2","name":"Consumidor final","is_final_consumer":true,"number":1})",
             R"({"id":"k3","name":"Bea ana Ruiz","number":2})",
             R"({"id":"k4","name":"Mariana","document_number":"ANA-9","number":3})",
             R"({"id":"k5","name":"ana","number":4})"});
    // Company 8 has a client whose name also matches "ana"; a search in company 7 that forgot to
    // filter by company would return x8. It is written directly because clients() writes to
    // company 7 only.
    with_db(store, [](offline::Database& conn) {
      ASSERT_TRUE(
          offline::upsert_clients(conn, "8", std::vector<Json>{Json::parse(R"({"id":"x8","name":"Ana"})")}));
    });
  }

  // Json::parse throws on malformed text, so these helpers can store only valid JSON. The ASSERT
  // inside the lambda leaves just the lambda, not the calling test; when that happens during
  // SetUp, GoogleTest still skips the test body.
  void items(const std::vector<std::string>& texts, const std::string& company = "7") {
    std::vector<Json> values;
    for (const auto& t : texts) values.push_back(Json::parse(t));
    with_db(store,
            [&](offline::Database& conn) { ASSERT_TRUE(offline::upsert_items(conn, company, values)); });
  }
  void clients(const std::vector<std::string>& texts) {
    std::vector<Json> values;
    for (const auto& t : texts) values.push_back(Json::parse(t));
    with_db(store, [&](offline::Database& conn) { ASSERT_TRUE(offline::upsert_clients(conn, "7", values)); });
  }

  // Asks in Spanish, the default of request(), and with no user set, so the refusals that come
  // back through here carry the Spanish text.
  http::Answer get(std::string_view target) { return offline::offline_answer(store, request("GET", target)); }
};

// A target and the ids it must give. Their order counts too, as the vectors are compared element
// by element.
struct SearchCase {
  std::string target;
  std::vector<std::string> ids;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SearchCase. A failing case then prints its target instead of the raw bytes of the struct.
void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.target;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that Reads already has.
class Search : public Reads, public ::testing::WithParamInterface<SearchCase> {};

// An empty result is a success too: a search that matches nothing must answer 200 with the offline
// marker, not 503.
TEST_P(Search, FindsTheLocalRowsInOrder) {
  http::Answer answer = get(GetParam().target);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(ids(answer), GetParam().ids);
  const std::string* marker = answer.headers.find("X-VQ-Offline");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(*marker, "1");
  EXPECT_EQ(*answer.headers.find("Content-Type"), "application/json");
}

// The received text and the trimmed text give different matches. " ana " with its spaces is found
// only inside "Bea ana Ruiz", while " 120 " is in no name but trims to the number 120 and finds
// k1. Text that trims to nothing, such as "+", which decodes to a space, counts as no search and
// lists everyone. "ana-9" finds k4 by its document number.
INSTANTIATE_TEST_SUITE_P(
    Clients, Search,
    ::testing::Values(
        // final consumers first, then by name without regard to case
        SearchCase{"companies/7/clients", {"k2", "k5", "k3", "k4", "k1"}},
        SearchCase{"companies/7/clients?search=ana", {"k5", "k3", "k4"}},
        SearchCase{"companies/7/clients?search=ANA", {"k5", "k3", "k4"}},
        // emptiness and the number use the trimmed text, the pattern the text as received
        SearchCase{"companies/7/clients?search=%20ana%20", {"k3"}},
        SearchCase{"companies/7/clients?search=%20%20", {"k2", "k5", "k3", "k4", "k1"}},
        SearchCase{"companies/7/clients?search=+", {"k2", "k5", "k3", "k4", "k1"}},
        SearchCase{"companies/7/clients?search=120", {"k1"}},
        SearchCase{"companies/7/clients?search=%20120%20", {"k1"}},
        SearchCase{"companies/7/clients?search=%23120", {}},
        SearchCase{"companies/7/clients?search=ana-9", {"k4"}},
        SearchCase{"companies/7/clients?limit=2", {"k2", "k5"}}, SearchCase{"companies/8/clients", {"x8"}},
        SearchCase{"companies/9/clients", {}}));

// Search matches part of a barcode, so "779000" finds all three items, while the barcode parameter
// needs the whole value and "779" finds none. More than one leading "#" may be dropped, as "##121"
// gives 121. Only the exact word "active" filters by status; "Active" is ignored and the inactive
// i2 stays in. Filters given together must all hold, which leaves i1 alone in the last case.
INSTANTIATE_TEST_SUITE_P(
    Items, Search,
    ::testing::Values(SearchCase{"companies/7/items", {"i3", "i1", "i2"}},
                      SearchCase{"companies/7/items?search=pan", {"i1", "i2"}},
                      // "#" is dropped for the number test of items only
                      SearchCase{"companies/7/items?search=%23120", {"i1"}},
                      SearchCase{"companies/7/items?search=%23%23121", {"i2"}},
                      SearchCase{"companies/7/items?search=120", {"i1"}},
                      SearchCase{"companies/7/items?search=779000", {"i3", "i1", "i2"}},
                      SearchCase{"companies/7/items?search=%20pan", {}},
                      SearchCase{"companies/7/items?barcode=7790002", {"i2"}},
                      SearchCase{"companies/7/items?barcode=779", {}},
                      SearchCase{"companies/7/items?category_id=bak", {"i1", "i2"}},
                      SearchCase{"companies/7/items?status=active", {"i3", "i1"}},
                      SearchCase{"companies/7/items?status=Active", {"i3", "i1", "i2"}},
                      SearchCase{"companies/7/items?status=active&search=pan&category_id=bak", {"i1"}}));

TEST_F(Reads, ListPageShape) {
  // The body is compared as text, so this also fixes the compact form and the alphabetical order
  // of the keys.
  EXPECT_EQ(
      get("companies/7/items?barcode=7790002").body,
      R"({"data":[{"barcode":"7790002","category_id":"bak","id":"i2","is_active":false,"name":"pan dulce",)"
      R"("number":121}],"page":1,"page_size":1,"total":1,"total_pages":1})");
  // page_size follows the number of rows returned, not the limit, and does not fall below 1: no
  // rows give 1, three rows give 3. An empty list still has one page.
  EXPECT_EQ(get("companies/9/items").body, R"({"data":[],"page":1,"page_size":1,"total":0,"total_pages":1})");
  EXPECT_EQ(Json::parse(get("companies/7/items").body)["page_size"], 3);
}

TEST_F(Reads, ListReadIsNeverAnsweredFromTheCache) {
  with_db(store, [](offline::Database& conn) {
    // The cached body sits under the very path that is asked for, and company 9 has no items, so
    // the id "cached" could come only from the cache.
    ASSERT_TRUE(offline::cache_response(conn, "companies/9/items", "9", R"({"data":[{"id":"cached"}]})"));
  });
  EXPECT_EQ(ids(get("companies/9/items")), std::vector<std::string>{});
}

TEST_F(Reads, LimitRule) {
  std::vector<std::string> many;
  // 600 rows are more than the cap of 500, so a limit that is cut to the cap can be told from one
  // that returns everything.
  for (int i = 0; i < 600; ++i) many.push_back(R"({"id":"m)" + std::to_string(i) + R"(","name":"x"})");
  items(many, "9");
  struct Case {
    std::string query;
    size_t rows;
  };
  // Numbers out of range are brought into 1 to 500: 0 and -5 give 1, and 100000 gives 500. Text
  // that is not a number gives the default of 60, and so does one with a leading space. The
  // twenty-digit value does not fit in 64 bits and is treated as unreadable, so it gives 60 and
  // not 500.
  for (const Case& c : std::vector<Case>{{"", 60},
                                         {"?limit=0", 1},
                                         {"?limit=-5", 1},
                                         {"?limit=1", 1},
                                         {"?limit=%2B3", 3},
                                         {"?limit=+3", 60},  // "+" is a space in a query
                                         {"?limit=500", 500},
                                         {"?limit=100000", 500},
                                         {"?limit=abc", 60},
                                         {"?limit=", 60},
                                         {"?limit=-", 60},
                                         {"?limit=%201", 60},
                                         {"?limit=99999999999999999999", 60}}) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(get("companies/9/items" + c.query)).size(), c.rows);
  }
  std::vector<std::string> people;
  // These clients have an id and nothing else, so a missing name must not keep a row out of the
  // list. Forty of them are enough to pass the default of 30.
  for (int i = 0; i < 40; ++i) people.push_back(R"({"id":"p)" + std::to_string(i) + R"("})");
  clients(people);
  EXPECT_EQ(ids(get("companies/7/clients")).size(), 30u) << "clients default to 30";
}

TEST_F(Reads, RowsWhoseBodyIsNotJsonAreLeftOut) {
  // Plain SQL is needed here, since items() would throw while parsing this body.
  sql("INSERT INTO items (company, id, name, barcode, number, category_id, active, body) "
      "VALUES ('7', 'bad', 'Pan roto', '', 0, '', 1, 'not json')");
  EXPECT_EQ(ids(get("companies/7/items?search=pan")), (std::vector<std::string>{"i1", "i2"}));
  // With an unreadable row and no cached answer for its path, a single read has nothing to give.
  EXPECT_EQ(get("companies/7/items/bad").status, 503);
}

TEST_F(Reads, SingleRowsAndCachedAnswers) {
  with_db(store, [](offline::Database& conn) {
    // Item abc exists only in the cache, while i1 has both a row and a cached answer. The expected
    // bodies show the order: the local row wins, and the cache is used when there is no row.
    ASSERT_TRUE(offline::cache_response(conn, "companies/7/items/abc", "7", R"({"id":"abc","cached":true})"));
    ASSERT_TRUE(offline::cache_response(conn, "companies/7/items/i1", "7", R"({"id":"i1","cached":true})"));
    // A cached JSON null stands for "nothing there" and is answered as 204 without a body, which
    // differs from having no cached answer, a 503.
    ASSERT_TRUE(offline::cache_response(conn, "companies/7/cash-shifts/current", "7", "null"));
    ASSERT_TRUE(offline::cache_response(conn, "me", "", R"({"email":"a@b.example"})"));
    ASSERT_TRUE(
        offline::cache_response(conn, "companies/7/settings", "7", R"({"offline_sales_enabled":true})"));
    // The query is part of the cache key. This entry answers "units?x=1" but not "units", and the
    // settings entry, stored without a query, does not answer "settings?x=1".
    ASSERT_TRUE(offline::cache_response(conn, "companies/7/units?x=1", "7", "[1,2]"));
    // too deeply nested to answer safely
    ASSERT_TRUE(offline::cache_response(conn, "companies/7/deep", "7",
                                        std::string(100000, '[') + std::string(100000, ']')));
  });
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::string unreachable = R"({"error":"No se pudo conectar con el servidor."})";
  // Cached bodies are parsed and written again, not passed through: abc was stored with "id" first
  // and comes back with "cached" first.
  for (
      const Case& c : std::vector<Case>{
          {"companies/7/items/i1", 200,
           R"({"barcode":"7790001","category_id":"bak","id":"i1","is_active":true,"name":"Pan","number":120})"},
          {"companies/7/clients/k5", 200, R"({"id":"k5","name":"ana","number":4})"},
          {"companies/7/items/abc", 200, R"({"cached":true,"id":"abc"})"},
          {"companies/7/clients/none", 503, unreachable},
          {"companies/7/cash-shifts/current", 204, ""},
          {"me", 200, R"({"email":"a@b.example"})"},
          {"companies/7/settings", 200, R"({"offline_sales_enabled":true})"},
          {"companies/7/settings?x=1", 503, unreachable},
          {"companies/7/units?x=1", 200, "[1,2]"},
          {"companies/7/units", 503, unreachable},
          {"companies", 503, unreachable},
          {"companies/7/deep", 503, unreachable},
      }) {
    SCOPED_TRACE(c.target);
    http::Answer answer = get(c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    if (c.status == 204) {
      // The marker is the only header, so an answer without a body names no Content-Type.
      ASSERT_EQ(answer.headers.size(), 1u);
      EXPECT_EQ(*answer.headers.find("X-VQ-Offline"), "1");
    }
    if (c.status == 503) {
      // The marker says that the answer came from local data, so a refusal must not carry it.
      EXPECT_FALSE(answer.headers.contains("X-VQ-Offline"));
    }
  }
}

TEST_F(Reads, RequestsThatNeedTheBackendGet503) {
  struct Case {
    std::string method;
    std::string target;
    std::string user;
    server::Lang lang;
    std::string body;
  };
  const std::string es = R"({"error":"No se pudo conectar con el servidor."})";
  const std::string en = R"({"error":"Could not reach the server."})";
  // Item i1 has a local row, yet even HEAD is refused, as local rows serve GET alone. Lang::Other
  // falls back to the Spanish text. The invoice case differs from the others in its empty user.
  for (const Case& c : std::vector<Case>{
           {"PUT", "companies/7/items/i1", "u1", server::Lang::Es, es},
           {"PATCH", "companies/7/items/i1", "u1", server::Lang::En, en},
           {"DELETE", "companies/7/items/i1", "u1", server::Lang::Other, es},
           {"HEAD", "companies/7/items/i1", "u1", server::Lang::Es, es},
           {"POST", "companies/7/clients", "u1", server::Lang::En, en},
           // a sale without a signed-in user is never captured
           {"POST", "companies/7/invoices", "", server::Lang::Es, es},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    offline::OfflineRequest r = request(c.method, c.target, c.lang);
    r.user = c.user;
    http::Answer answer = offline::offline_answer(store, r);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, c.body);
    // Keeps HTTP caches from storing the refusal and repeating it once the backend can be reached
    // again.
    EXPECT_EQ(*answer.headers.find("Cache-Control"), "no-store");
  }
}

// The store is built but never opened. answer_get reports this as no answer, and offline_answer
// turns that into the 503. The io_context only lends its executor and is declared first so that it
// outlives the store.
TEST(ReadsNotOpen, EveryGetIs503) {
  boost::asio::io_context io;
  offline::Store store(io.get_executor());
  for (const char* target : {"companies/7/items", "companies/7/clients/k1", "me"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(offline::answer_get(store, request("GET", target).segments, ""), std::nullopt);
    EXPECT_EQ(offline::offline_answer(store, request("GET", target)).status, 503);
  }
}

TEST(QueryParam, FormDecoding) {
  struct Case {
    std::string query;
    std::string name;
    std::string value;
  };
  // Names are decoded before they are compared, so "x%20y" and "x+y" are both "x y", and the first
  // one wins. A pair is split at its first "=", so "a=x=y" gives "x=y". A missing name and an
  // empty value both give an empty string. A byte that is not valid UTF-8 becomes U+FFFD, while a
  // broken escape such as "%zz" stays as written.
  for (const Case& c : std::vector<Case>{{"?a=1&b=2", "b", "2"},
                                         {"a=1", "a", "1"},
                                         {"??a=1", "a", "1"},
                                         {"?a", "a", ""},
                                         {"?a=1&a=2", "a", "1"},
                                         {"?&&a=1", "a", "1"},
                                         {"?a=x=y", "a", "x=y"},
                                         {"?A=1", "a", ""},
                                         {"?search=caf%C3%A9+con+leche", "search", "caf\xc3\xa9 con leche"},
                                         {"?search=%2B1", "search", "+1"},
                                         {"?x%20y=1&x+y=2", "x y", "1"},
                                         {"?q=%FF", "q", "\xef\xbf\xbd"},
                                         {"?q=%zz%4", "q", "%zz%4"},
                                         {"", "a", ""}}) {
    SCOPED_TRACE(c.query + " " + c.name);
    EXPECT_EQ(offline::query_param(c.query, c.name), c.value);
  }
}

TEST(SearchText, UnicodeTrimAndLowerCase) {
  // U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
  // U+205F and U+3000.
  const std::string ALL_WHITE_SPACE =
      "\t\n\v\f\r \xc2\x85\xc2\xa0\xe1\x9a\x80"
      "\xe2\x80\x80\xe2\x80\x81\xe2\x80\x82\xe2\x80\x83\xe2\x80\x84\xe2\x80\x85\xe2\x80\x86"
      "\xe2\x80\x87\xe2\x80\x88\xe2\x80\x89\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf"
      "\xe2\x81\x9f\xe3\x80\x80";
  struct Case {
    std::string text;
    std::string trimmed;
    std::string lowered;
  };
  for (const Case& c : std::vector<Case>{
           {"  Ana  ", "Ana", "  ana  "},
           {"\xc2\xa0\xc3\x81NA\xe3\x80\x80", "\xc3\x81NA",
            "\xc2\xa0\xc3\xa1na\xe3\x80\x80"},                       // NBSP, ideographic
           {"\xc2\x85x\xe2\x80\xa8", "x", "\xc2\x85x\xe2\x80\xa8"},  // NEXT LINE, LINE SEPARATOR
           {"\t\n\r", "", "\t\n\r"},
           {"\v7\v", "7", "\v7\v"},  // LINE TABULATION
           // every White_Space character of Unicode on both sides
           {ALL_WHITE_SPACE + "x" + ALL_WHITE_SPACE, "x", ALL_WHITE_SPACE + "x" + ALL_WHITE_SPACE},
           {"a b", "a b", "a b"},
           {"\xe2\x80\x8b"
            "a",
            "\xe2\x80\x8b"
            "a",
            "\xe2\x80\x8b"
            "a"},                                         // a zero-width space is not white space
           {"\xc4\xb0", "\xc4\xb0", "i\xcc\x87"},         // capital I with dot: two code points in lower case
           {"\xe1\xba\x9e", "\xe1\xba\x9e", "\xc3\x9f"},  // capital sharp s
           {std::string("A\0B", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(offline::trim_unicode(c.text), c.trimmed);
    EXPECT_EQ(offline::unicode_lowercase(c.text), c.lowered);
  }
}

}  // namespace

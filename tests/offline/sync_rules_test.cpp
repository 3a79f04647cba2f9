// How a backend answer ends a queued row, and how the catalogue pull asks for and stores a page.
#include <gtest/gtest.h>

#include "fixture.h"
#include "offline/cache.h"
#include "offline/sync_rules.h"

namespace {

using offline::Json;
using offline::sync::Outcome;

// Rows for an accepted answer expect the body back as text; rows for a refused one expect its
// "error" member, or an empty text where there is none to read.
struct AnswerCase {
  int status;
  std::string body;
  Outcome outcome;
  std::string text;  // the answer text kept, or the error text
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AnswerCase.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.status << " " << c.body;
}

class Classify : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Classify, ByStatusAndCode) {
  offline::sync::SendOutcome got = offline::sync::classify_answer(GetParam().status, GetParam().body);
  EXPECT_EQ(got.outcome, GetParam().outcome);
  EXPECT_EQ(got.text, GetParam().text);
}

Json error(const std::string& code, const std::string& text = "e") {
  return Json{{"code", code}, {"error", text}};
}
// Expects the default text "e" of error() back; a row with another text, or with no readable one,
// is written out as an AnswerCase.
AnswerCase refusal(int status, const std::string& code, Outcome outcome) {
  return {status, error(code).dump(), outcome, "e"};
}

// 202 is Held even with a plain {} body. With 200 or 201 the body decides: an offline.status of
// "held" or "discarded" gives Held, while "Held" with a capital, or "offline" as a bare text,
// stays Issued. A body that is not JSON is no error here.
INSTANTIATE_TEST_SUITE_P(
    Accepted, Classify,
    ::testing::Values(AnswerCase{200, R"({"id":"inv-1"})", Outcome::Issued, R"({"id":"inv-1"})"},
                      AnswerCase{201, "created", Outcome::Issued, "created"},
                      AnswerCase{299, "", Outcome::Issued, ""}, AnswerCase{202, "{}", Outcome::Held, "{}"},
                      AnswerCase{200, R"({"offline":{"status":"discarded"}})", Outcome::Held,
                                 R"({"offline":{"status":"discarded"}})"},
                      AnswerCase{201, R"({"offline":{"status":"held"}})", Outcome::Held,
                                 R"({"offline":{"status":"held"}})"},
                      AnswerCase{200, R"({"offline":{"status":"Held"}})", Outcome::Issued,
                                 R"({"offline":{"status":"Held"}})"},
                      AnswerCase{200, R"({"offline":"held"})", Outcome::Issued, R"({"offline":"held"})"},
                      // the kept text is the body read as UTF-8, bad bytes replaced
                      AnswerCase{200, "ok\xff", Outcome::Issued, "ok\xef\xbf\xbd"}));

// Status and code decide together. 409 defers unless the code is exactly OFFLINE_REF_TAKEN. With
// 400, 404, 422 or even 100, a code such as ECF_NOT_LINKED defers, and the other codes here fail.
// Codes match whole: "ECF_UNAVAILABLE " with its trailing space fails. A code or error text of
// another JSON type counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Refused, Classify,
    ::testing::Values(
        refusal(500, "", Outcome::Deferred), refusal(503, "ANY", Outcome::Deferred),
        AnswerCase{500, "<html>down</html>", Outcome::Deferred, ""}, refusal(401, "", Outcome::Deferred),
        refusal(402, "X", Outcome::Deferred), refusal(403, "", Outcome::Deferred),
        refusal(408, "", Outcome::Deferred), refusal(429, "", Outcome::Deferred),
        AnswerCase{409, error("OFFLINE_REF_TAKEN", "ya existe").dump(), Outcome::Failed, "ya existe"},
        refusal(409, "offline_ref_taken", Outcome::Deferred), refusal(409, "OTHER", Outcome::Deferred),
        AnswerCase{409, "", Outcome::Deferred, ""}, refusal(422, "ECF_NOT_LINKED", Outcome::Deferred),
        refusal(422, "ECF_NO_SEQUENCE", Outcome::Deferred),
        refusal(400, "ECF_UNAVAILABLE", Outcome::Deferred),
        refusal(404, "OFFLINE_NO_SHIFT", Outcome::Deferred),
        refusal(422, "ECF_NOT_CONFIGURED", Outcome::Deferred),
        refusal(422, "ECF_UNAVAILABLE ", Outcome::Failed), refusal(422, "VALIDATION", Outcome::Failed),
        AnswerCase{400, "", Outcome::Failed, ""},
        AnswerCase{422, R"({"code":5,"error":["x"]})", Outcome::Failed, ""},
        AnswerCase{422, R"(["ECF_UNAVAILABLE"])", Outcome::Failed, ""}, refusal(301, "", Outcome::Failed),
        refusal(100, "ECF_NOT_LINKED", Outcome::Deferred)));

class RecordOutcome : public offline_test::StoreFixture {};

TEST_F(RecordOutcome, UpdatesTheRowAsTheOutcomeSays) {
  open();
  struct Case {
    Outcome outcome;
    std::string status;
    std::string answer;
    std::string last_error;
  };
  // The accepted outcomes keep "body" as the answer, the other two as the error. A deferred row
  // stays pending, the status it started with.
  for (const Case& c : std::vector<Case>{{Outcome::Issued, "issued", "body", ""},
                                         {Outcome::Held, "held", "body", ""},
                                         {Outcome::Deferred, "pending", "", "body"},
                                         {Outcome::Failed, "failed", "", "body"}}) {
    SCOPED_TRACE(c.status);
    const int64_t id = outbox_row("u1", "pending");
    // Neither value is an expected one, so an error left in place or an attempt left uncounted
    // makes the count below 0.
    sql("UPDATE outbox SET last_error = 'before', attempts = 2 WHERE id = ?1", {id});
    offline::sync::record_outcome(db(), id, {c.outcome, "body"});
    const std::string expected_error =
        c.outcome == Outcome::Issued || c.outcome == Outcome::Held ? "" : "body";
    // The id picks one row, so the count is 1 only when all the columns match. Attempts go from 2
    // to 3 for accepted outcomes too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE id = ?1 AND status = ?2 AND answer = ?3 AND "
                    "last_error = ?4 AND attempts = 3",
                    {id, c.status, c.answer, expected_error}),
              1);
  }
}

// Failed lands in neither set: company "d" is not in sent and not in held_back.
TEST(FlushSets, AcceptedCompaniesAreRefreshedDeferredOnesHeldBack) {
  offline::sync::FlushSets sets;
  sets.add("a", Outcome::Issued);
  sets.add("b", Outcome::Held);
  sets.add("c", Outcome::Deferred);
  sets.add("d", Outcome::Failed);
  EXPECT_EQ(sets.sent, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(sets.held_back, (std::set<std::string>{"c"}));
}

// The "?" is there even without parameters, and the page is joined with "&" even when nothing
// precedes it, hence "sync?&page=2". The company is part of the path, so its space becomes %20,
// while a space in the query becomes "+". The "+" of the cursor's time zone must therefore be %2B,
// or it would be read as a space.
TEST(PullPath, QueryOfCursorWarehouseAndPage) {
  struct Case {
    std::string company, cursor, warehouse, page, path;
  };
  for (const Case& c : std::vector<Case>{
           {"7", "", "", "", "/companies/7/sync?"},
           {"7", "c1", "", "", "/companies/7/sync?since=c1"},
           {"7", "", "w1", "", "/companies/7/sync?warehouse_id=w1"},
           {"7", "c1", "w1", "2", "/companies/7/sync?since=c1&warehouse_id=w1&page=2"},
           {"7", "", "", "2", "/companies/7/sync?&page=2"},
           // form encoding of the values; the page text is appended as it came
           {"7", "2026-01-31T09:05:07.5+00:00", "a b&c", "x&y",
            "/companies/7/sync?since=2026-01-31T09%3A05%3A07.5%2B00%3A00&warehouse_id=a+b%26c&page=x&y"},
           {"a b/?", "", "", "", "/companies/a%20b%2F%3F/sync?"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(offline::sync::pull_path(
                  {.company = c.company, .cursor = c.cursor, .warehouse = c.warehouse, .page = c.page}),
              c.path);
  }
}

// The slashes separate the segments and are kept, unlike the slash in pull_path's company, which
// becomes %2F. Encoding goes byte by byte: the two bytes of é give %C3%A9.
TEST(EncodeBackendPath, EverySegmentEncoded) {
  EXPECT_EQ(offline::sync::encode_backend_path("companies/7/invoices"), "companies/7/invoices");
  EXPECT_EQ(offline::sync::encode_backend_path("companies/a b#?x=1/invoices"),
            "companies/a%20b%23%3Fx%3D1/invoices");
  EXPECT_EQ(offline::sync::encode_backend_path("companies/caf\xc3\xa9~!/x"), "companies/caf%C3%A9~!/x");
}

// While a next page is named, the cursor stays empty even if the answer carries one. Values that
// are not texts count as missing, so a next_page of 2 as a number ends the pull.
TEST(PageEnd, NextPageOrTheLastPagesCursor) {
  struct Case {
    std::string answer;
    std::optional<std::string> next;
    std::string cursor, as_of;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"next_page":"2","cursor":"ignored"})", "2", "", ""},
           {R"({"cursor":"c9","as_of":"2026-01-31T09:00:00Z"})", std::nullopt, "c9", "2026-01-31T09:00:00Z"},
           {R"({"next_page":"","cursor":"c9"})", std::nullopt, "c9", ""},  // an empty text ends the pull
           {R"({"next_page":2,"cursor":5,"as_of":null})", std::nullopt, "", ""},
           {R"([1,2])", std::nullopt, "", ""},
           {"null", std::nullopt, "", ""},
       }) {
    SCOPED_TRACE(c.answer);
    offline::sync::PageEnd end = offline::sync::read_page_end(Json::parse(c.answer));
    EXPECT_EQ(end.next_page, c.next);
    EXPECT_EQ(end.cursor, c.cursor);
    EXPECT_EQ(end.as_of, c.as_of);
  }
}

class StorePage : public offline_test::StoreFixture {};

TEST_F(StorePage, UpsertsAndDeletesOnlyTheCompanysRows) {
  open();
  // Both companies get the same ids, so a delete that forgot the company would also remove rows of
  // "8".
  for (const char* company : {"7", "8"}) {
    ASSERT_TRUE(
        offline::upsert_items(db(), company, std::vector<Json>{Json{{"id", "a"}}, Json{{"id", "keep"}}}));
    ASSERT_TRUE(offline::upsert_clients(db(), company, std::vector<Json>{Json{{"id", "b"}}}));
  }
  // The tombstones remove item a and client b; the 5 and the null among them are skipped without
  // failing the page.
  ASSERT_TRUE(offline::sync::store_page(
      db(), "7",
      Json::parse(R"({"items":[{"id":"n1","name":"Nuevo"}],"clients":[{"id":"k1","name":"Ana"}],)"
                  R"("tombstones":{"items":["a",5,null],"clients":["b"]}})")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE company = '7' AND id IN ('keep', 'n1')"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE company = '7' AND id = 'a'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE company = '7'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE company = '7' AND id = 'k1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE company = '8'"), 2) << "another company's rows stay";
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE company = '8'"), 1);

  // Members of an unexpected shape are passed over and the page still counts as stored. The bare
  // text "keep" must not be taken for the id of a row to delete.
  for (const char* odd :
       {R"({"items":{"id":"x"},"tombstones":["a"]})", "[]", "null", R"({"tombstones":{"items":"keep"}})"}) {
    SCOPED_TRACE(odd);
    ASSERT_TRUE(offline::sync::store_page(db(), "7", Json::parse(odd)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE company = '7'"), 2);
  }
}

}  // namespace

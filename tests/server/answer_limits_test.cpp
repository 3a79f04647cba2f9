// What the program reads of a backend answer is bounded on every road: an answer that passes its
// road's limit, by its length or by a Content-Length that says so, is an answer that cannot be read.
#include "proxy_fixture.h"
#include "server/upstream.h"

namespace {

using namespace proxy_test;
using server::Json;
using server::upstream::FORWARDED_ANSWER_LIMIT;
using server::upstream::JSON_ANSWER_LIMIT;
using test::Reply;

// A JSON text of exactly `size` bytes: `object` with a padding member.
std::string json_of_size(Json object, size_t size) {
  object["pad"] = "";
  const size_t bare = object.dump().size();
  object["pad"] = std::string(size - bare, 'x');
  return object.dump();
}

struct LimitCase {
  std::string name;
  Reply reply;
  // False: the answer goes on whole.
  bool over = false;
};

// The same cases on every road, around its own limit.
std::vector<LimitCase> cases_for(const std::string& whole, const std::string& one_more) {
  return {
      {"an endless chunked body", Reply::endless(200), true},
      {"a Content-Length of 10 TB", Reply::endless(200, uint64_t{10} << 40), true},
      {"exactly the limit", Reply::text(200, whole, "application/json")},
      {"exactly the limit in chunks", Reply::text(200, whole, "application/json").chunked()},
      {"one byte over", Reply::text(200, one_more, "application/json"), true},
      {"one byte over in chunks", Reply::text(200, one_more, "application/json").chunked(), true},
      {"an error status over the limit", Reply::endless(500), true},
  };
}

TEST_F(ProxyTest, AForwardedAnswerOverItsLimitIsAServerErrorThatLeavesTheStoreAlone) {
  app.open_offline_store();
  sign_in();
  const std::string whole = json_of_size(Json{{"items", Json::array()}}, FORWARDED_ANSWER_LIMIT);
  const std::string one_more = json_of_size(Json{{"items", Json::array()}}, FORWARDED_ANSWER_LIMIT + 1);
  ASSERT_EQ(whole.size(), FORWARDED_ANSWER_LIMIT);
  for (const LimitCase& c : cases_for(whole, one_more)) {
    SCOPED_TRACE(c.name);
    backend.on("GET", "/companies/7/items", c.reply);
    cache("companies/7/items", "7", "[0]");
    http::Answer answer = get("companies/7/items");
    if (c.over) {
      EXPECT_EQ(answer.status, 502);
      EXPECT_EQ(answer.body, R"({"error":"Error del servidor."})");
      EXPECT_FALSE(answer.headers.contains("X-VQ-Offline")) << "not answered from the local copy";
      EXPECT_EQ(text_of("SELECT body FROM cache WHERE url = 'companies/7/items'"), "[0]")
          << "nothing of it is cached";
    } else {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body.size(), whole.size());
      EXPECT_TRUE(answer.body == whole);
    }
    EXPECT_TRUE(online()) << "an answer did arrive";
    sql("DELETE FROM cache");
  }
  // The English text for an English request.
  backend.on("GET", "/me", Reply::endless(200));
  http::Answer english = get("me", headers({{"x-vq-language", "en"}}));
  EXPECT_EQ(english.status, 502);
  EXPECT_EQ(english.body, R"({"error":"Server error."})");
}

TEST_F(ProxyTest, ASignInAnswerOverItsLimitIsAnAnswerThatCannotBeRead) {
  const Json pair = {{"access_token", ACCESS}, {"refresh_token", "r"}, {"expires_in", 3600}};
  const std::string whole = json_of_size(pair, JSON_ANSWER_LIMIT);
  const std::string one_more = json_of_size(pair, JSON_ANSWER_LIMIT + 1);
  for (const LimitCase& c : cases_for(whole, one_more)) {
    SCOPED_TRACE(c.name);
    app.server->session.clear();
    backend.on("POST", "/auth/login", c.reply);
    http::Answer answer = app.post("/api/auth/login", R"({"email":"a@b.c","password":"pw"})");
    if (c.over) {
      // The road's own terms for a body it cannot read: an empty object, so no session.
      EXPECT_FALSE(app.server->session.is_signed_in());
      EXPECT_NE(answer.status, 503) << "the backend answered";
    } else {
      EXPECT_EQ(answer.status, 200);
      EXPECT_TRUE(app.server->session.is_signed_in());
    }
  }
}

}  // namespace

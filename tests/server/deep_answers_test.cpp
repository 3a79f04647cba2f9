// Every reader of JSON from outside the program, sent an answer nested 100,000 deep: the process
// lives, and the answer takes the road of an answer that cannot be read.
#include <gtest/gtest.h>

#include <functional>

#include "app/updater/updater.h"
#include "common/crypto.h"
#include "common/json.h"
#include "offline/clock.h"
#include "offline/store.h"
#include "offline/sync.h"
#include "server/session.h"
#include "server/upstream.h"
#include "support/fake_backend.h"
#include "support/minisign_signer.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using test::Reply;

constexpr size_t DEEP = 100'000;

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}
const std::string TOO_DEEP = nested(DEEP);
const std::string TOKENS_AND = R"({"access_token":"a9","refresh_token":"r9","user":)";

Reply json_text(int status, std::string body) {
  return Reply::text(status, std::move(body), "application/json");
}

// Public: the table's rows reach into it.
class DeepAnswers : public ::testing::Test {
 public:
  void sign_in(uint64_t expires_at) { app.server->session.set(server::Tokens{"a1", "r1", expires_at, true}); }
  std::optional<std::string> sql_text(const std::string& query) {
    auto db = app.server->offline.db.lock();
    return (*db)->query_text(query, {});
  }
  std::optional<std::string> stored() const { return app.credentials->secret(app.app->app_id(), "session"); }

  test::FakeBackend backend;
  test::TestApp app{{.backend_base = backend.base_url()}};
};

struct DeepCase {
  std::string name;
  std::function<void(DeepAnswers&)> check;
};
void PrintTo(const DeepCase& c, std::ostream* os) {
  *os << c.name;
}

class DeepAnswer : public DeepAnswers, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(DeepAnswer, TakesTheRoadOfAnUnreadableAnswer) {
  GetParam().check(*this);
}

// A sign-in route whose backend answers `reply`: the route's answer, and nobody signed in.
void sign_in_route(DeepAnswers& t, const std::string& route, const std::string& backend_path, Reply reply,
                   int status, const std::string& answer) {
  t.backend.on("POST", backend_path, std::move(reply));
  const std::string body = R"({"email":"a@b.c","password":"pw","first_name":"A","last_name":"B",)"
                           R"("code":"123456","provider":"google","id_token":"t"})";
  http::Answer got = t.app.post("/api/auth/" + route, body);
  EXPECT_EQ(got.status, status);
  EXPECT_EQ(got.body, answer);
  EXPECT_FALSE(t.app.server->session.is_signed_in());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeepAnswer,
    ::testing::Values(
        DeepCase{"sign_in",
                 [](DeepAnswers& t) {
                   sign_in_route(t, "login", "/auth/login", json_text(200, TOKENS_AND + TOO_DEEP + "}"), 200,
                                 R"({"user":null})");
                 }},
        DeepCase{"sign_in_refused",
                 [](DeepAnswers& t) {
                   sign_in_route(t, "login", "/auth/login",
                                 json_text(403, R"({"error":"no","verification_required":true,"email":)" +
                                                    TOO_DEEP + "}"),
                                 403, R"({"error":"Error del servidor."})");
                 }},
        DeepCase{"verification",
                 [](DeepAnswers& t) {
                   sign_in_route(t, "verify", "/auth/verify-email",
                                 json_text(200, TOKENS_AND + TOO_DEEP + "}"), 200, R"({"user":null})");
                 }},
        DeepCase{"sign_up",
                 [](DeepAnswers& t) {
                   sign_in_route(t, "register", "/auth/register", json_text(200, TOKENS_AND + TOO_DEEP + "}"),
                                 201, R"({"user":null})");
                 }},
        DeepCase{"identity_provider_sign_in",
                 [](DeepAnswers& t) {
                   sign_in_route(t, "social", "/auth/social", json_text(200, TOKENS_AND + TOO_DEEP + "}"),
                                 200, R"({"created":false,"user":null})");
                 }},
        DeepCase{"public_account_call",
                 [](DeepAnswers& t) {
                   t.backend.on("GET", "/auth/invitation", json_text(200, TOO_DEEP));
                   http::Answer got = t.app.get("/api/auth/public/invitation?token=x");
                   EXPECT_EQ(got.status, 200);
                   EXPECT_EQ(got.body, "{}");
                 }},
        DeepCase{"sign_out",
                 [](DeepAnswers& t) {
                   t.backend.on("POST", "/auth/logout", json_text(200, TOO_DEEP));
                   t.sign_in(static_cast<uint64_t>(offline::unix_now()) + 3600);
                   EXPECT_EQ(t.app.post("/api/auth/logout").body, R"({"ok":true})");
                   EXPECT_FALSE(t.app.server->session.is_signed_in());
                 }},
        DeepCase{"token_refresh",
                 [](DeepAnswers& t) {
                   t.backend.on("POST", "/auth/refresh", json_text(200, TOKENS_AND + TOO_DEEP + "}"));
                   t.sign_in(0);
                   http::Answer got = t.app.get("/api/backend/me");
                   EXPECT_EQ(got.status, 401);
                   EXPECT_EQ(got.body, R"({"error":"Sesión expirada."})");
                   EXPECT_FALSE(t.app.server->session.is_signed_in()) << "an unusable answer signs out";
                   EXPECT_FALSE(t.stored());
                 }},
        DeepCase{"forwarded_read",
                 [](DeepAnswers& t) {
                   t.app.open_offline_store();
                   t.backend.on("GET", "/me", json_text(200, TOO_DEEP));
                   t.sign_in(static_cast<uint64_t>(offline::unix_now()) + 3600);
                   http::Answer got = t.app.get("/api/backend/me");
                   EXPECT_EQ(got.status, 200);
                   EXPECT_EQ(got.body, TOO_DEEP) << "passed on as the backend wrote it";
                   EXPECT_EQ(t.sql_text("SELECT count(*) || '' FROM cache"), "0") << "but not cached";
                 }},
        DeepCase{"cache_refresh",
                 [](DeepAnswers& t) {
                   t.app.open_offline_store();
                   t.backend.fallback([](const test::Recorded&) { return json_text(200, TOO_DEEP); });
                   t.sign_in(static_cast<uint64_t>(offline::unix_now()) + 3600);
                   test::run_sync(t.app.runtime->executor(), offline::sync::warm_cache(*t.app.server, "7"));
                   EXPECT_EQ(t.backend.requests().size(), offline::sync::cache_texts("7").size());
                   EXPECT_EQ(t.sql_text("SELECT count(*) || '' FROM cache"), "0");
                 }},
        DeepCase{"catalogue_pull",
                 [](DeepAnswers& t) {
                   t.app.open_offline_store();
                   t.backend.on("GET", "/companies/7/sync",
                                json_text(200, R"({"next_page":"2","items":)" + TOO_DEEP + "}"));
                   t.sign_in(static_cast<uint64_t>(offline::unix_now()) + 3600);
                   EXPECT_TRUE(test::run_sync(t.app.runtime->executor(),
                                              offline::sync::pull_catalogue(*t.app.server, "7")))
                       << "an answer that is not an object is the last page";
                   EXPECT_EQ(t.backend.requests().size(), 1u);
                   EXPECT_EQ(t.sql_text("SELECT value FROM kv WHERE key = 'cursor:7'"), "");
                   EXPECT_EQ(t.sql_text("SELECT count(*) || '' FROM items"), "0");
                 }},
        DeepCase{"token_payload",
                 [](DeepAnswers&) {
                   std::string payload = R"({"sub":"u1","x":)" + TOO_DEEP + "}";
                   EXPECT_FALSE(server::user_id_from_token(
                       "h." + common::base64_encode(payload, common::Base64::UrlUnpadded) + ".s"));
                 }},
        DeepCase{
            "stored_session",
            [](DeepAnswers& t) {
              std::string record =
                  R"({"access_token":"a","refresh_token":"r","access_expires_at":1,"persistent":true,"x":)" +
                  TOO_DEEP + "}";
              ASSERT_TRUE(t.app.credentials->write(t.app.app->app_id(), "session", record));
              EXPECT_FALSE(
                  server::load_session(server::SessionStore(t.app.credentials, t.app.app->app_id())));
              EXPECT_EQ(t.stored(), record) << "loading never changes the entry";
            }},
        DeepCase{"update_manifest",
                 [](DeepAnswers& t) {
                   test::FakeBackend updates({.tls = true});
                   updates.on("GET", "/latest.json",
                              json_text(200, R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":)"
                                             R"("https://127.0.0.1:9/p","signature":"s"}},"notes":)" +
                                                 TOO_DEEP + "}"));
                   test::MinisignKey key;
                   auto updater = updater::Updater::build(updater::Updater::Parts{
                       .settings = {.pubkey = key.public_key_text(),
                                    .endpoints = {updates.base_url() + "/latest.json"}},
                       .client = server::upstream::build_backend_client(
                           t.app.runtime->executor(), {server::upstream::ProxySettings{}, updates.ca_pem()}),
                       .current_version = *common::parse_semver("1.7.0"),
                       .installer = t.app.installer,
                       .package_folder = t.app.dir.path() / "updates",
                   });
                   ASSERT_TRUE(updater) << updater.error().message;
                   auto checked = test::run_sync(t.app.runtime->executor(), (*updater)->check());
                   EXPECT_EQ(updates.requests().size(), 1u);
                   ASSERT_FALSE(checked) << "a failed check";
                   EXPECT_EQ(checked.error().message, "the update manifest is not a JSON object");
                 }}),
    [](const auto& info) { return info.param.name; });

// The bound itself: 512 levels are read, 513 are not.
TEST(DepthBound, AllowsExactlyTheLimit) {
  EXPECT_TRUE(common::parse_json(nested(common::MAX_JSON_DEPTH)));
  EXPECT_FALSE(common::parse_json(nested(common::MAX_JSON_DEPTH + 1)));
  EXPECT_TRUE(common::parse_json(R"({"a":")" + std::string(1000, '[') + R"("})")) << "brackets in a string";
  EXPECT_TRUE(common::parse_json(R"(["\"[[[", {"b":[]}])"));
}

TEST_F(DeepAnswers, ASignInAnswerAtTheLimitIsRead) {
  const std::string user = nested(common::MAX_JSON_DEPTH - 1);  // inside the answer's object
  backend.on("POST", "/auth/login", json_text(200, TOKENS_AND + user + "}"));
  http::Answer got = app.post("/api/auth/login", R"({"email":"a@b.c","password":"pw"})");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"user":)" + user + "}");
  EXPECT_TRUE(app.server->session.is_signed_in());
}

}  // namespace

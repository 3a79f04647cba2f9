#pragma once
// A whole application whose backend is a fake on loopback, with an open offline store and a
// signed-in user, for the outbox send and the synchronisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto.h"
#include "offline/cache.h"
#include "offline/outbox.h"
#include "offline/reads.h"
#include "offline/selling.h"
#include "offline/sync.h"
#include "support/fake_backend.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace sync_test {

using offline::Json;
using test::Reply;

// An access token whose payload names the user; `tag` tells two tokens of one user apart.
inline std::string token_for(const std::string& user, const std::string& tag = "1") {
  return "eyJhbGciOiJIUzI1NiJ9." +
         common::base64_encode(Json{{"sub", user}, {"t", tag}}.dump(), common::Base64::UrlUnpadded) + ".c2ln";
}

class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture() {
    app.open_offline_store();
    sign_in("u1");
  }

  void sign_in(const std::string& user, int64_t expires_in = 3600, const std::string& tag = "1") {
    app.server->session.set(server::Tokens{token_for(user, tag), "refresh-" + user,
                                           static_cast<uint64_t>(offline::unix_now() + expires_in), false});
  }

  server::Server& server() { return *app.server; }
  offline::Store& store() { return app.server->offline; }

  template <class T>
  T run(asio::awaitable<T> task) {
    return test::run_sync(app.runtime->executor(), std::move(task));
  }
  void flush() { run(offline::sync::flush_outbox(server())); }
  void pass() { run(offline::sync::run_sync_pass(server())); }

  // A queued sale of the company, as a capture leaves it; gives its id.
  int64_t queue(const std::string& company, const std::string& user = "u1",
                const std::string& kind = "invoice", const std::string& idempotency_key = "") {
    const std::string ref = common::uuid_v4();
    const std::string path = kind == "invoice" ? "companies/" + company + "/invoices"
                                               : "companies/" + company + "/cash-shifts/s1/movements";
    const std::string body = Json{{"offline", {{"ref", ref}}}}.dump();
    auto id = offline::with_db(store(), [&](offline::Database& db) {
      return offline::insert_outbox(db, {.company = company,
                                         .user_id = user,
                                         .kind = kind,
                                         .path = path,
                                         .body = body,
                                         .ref = ref,
                                         .seq = 1,
                                         .captured_at = "2026-01-31T09:05:07Z",
                                         .total_cents = 100,
                                         .idempotency_key = idempotency_key});
    });
    EXPECT_TRUE(id && *id) << "the row could not be queued";
    return id && *id ? **id : 0;
  }

  offline::OutboxRow row(int64_t id) {
    auto rows = offline::with_db(store(), [&](offline::Database& db) {
                  return offline::query_outbox(db, offline::select_outbox(" WHERE id = ?1"), {id});
                }).value_or(std::vector<offline::OutboxRow>{});
    if (rows.size() != 1) throw std::runtime_error("no outbox row " + std::to_string(id));
    return rows[0];
  }

  std::optional<std::string> kv(const std::string& key) {
    return offline::with_db(store(), [&](offline::Database& db) { return offline::kv_get(db, key); })
        .value_or(std::nullopt);
  }
  void set_kv(const std::string& key, const std::string& value) {
    offline::with_db(store(), [&](offline::Database& db) { ASSERT_TRUE(offline::kv_set(db, key, value)); });
  }
  void cache(const std::string& url, const std::string& body) {
    offline::with_db(store(),
                     [&](offline::Database& db) { ASSERT_TRUE(offline::cache_response(db, url, "", body)); });
  }
  std::optional<Json> cached(const std::string& url) { return offline::cached_json(store(), url).value; }

  // The paths the backend was asked for, in order, with their queries.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const test::Recorded& r : backend.requests()) {
      out.push_back(r.method + " " + r.path + (r.has_query ? "?" + r.query : ""));
    }
    return out;
  }

  test::FakeBackend backend;
  test::TestApp app{{.backend_base = backend.base_url()}};
};

}  // namespace sync_test

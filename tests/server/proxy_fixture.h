#pragma once
// The router's backend road against a fake backend: a signed-in user, calls under "/api/backend/",
// and the offline store's tables for what was written through or queued.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/crypto.h"
#include "offline/clock.h"
#include "offline/store.h"
#include "server/proxy.h"
#include "support/fake_backend.h"
#include "support/test_app.h"

namespace proxy_test {

// An access token whose payload names the user, as the backend's do.
inline std::string token_for(const std::string& user) {
  return "h." + common::base64_encode(R"({"sub":")" + user + R"("})", common::Base64::UrlUnpadded) + ".s";
}

inline http::Headers headers(std::initializer_list<std::pair<std::string, std::string>> list) {
  http::Headers out;
  for (const auto& [name, value] : list) out.add(name, value);
  return out;
}

inline const std::string USER = "u1";
inline const std::string ACCESS = token_for(USER);

class ProxyTest : public ::testing::Test {
 protected:
  // Signed in as USER with a token that is not about to expire, unless told otherwise.
  void sign_in(uint64_t expires_at = static_cast<uint64_t>(offline::unix_now()) + 3600,
               std::string access = ACCESS) {
    app.server->session.set(server::Tokens{std::move(access), "r1", expires_at, false});
  }

  http::Answer call(std::string method, const std::string& rest, std::string body = {},
                    http::Headers request_headers = {}) {
    return app.route(http::Request{std::move(method), "/api/backend/" + rest, std::move(request_headers),
                                   std::move(body)});
  }
  http::Answer get(const std::string& rest, http::Headers request_headers = {}) {
    return call("GET", rest, {}, std::move(request_headers));
  }

  bool online() const { return app.server->offline.online.load(); }
  void set_online(bool value) { app.server->offline.online.store(value); }

  // Statements of the test itself on the opened offline store.
  void sql(const std::string& text, const std::vector<offline::Param>& params = {}) {
    auto db = app.server->offline.db.lock();
    ASSERT_TRUE(*db) << "open the offline store first";
    ASSERT_TRUE((*db)->run(text, params)) << text << ": " << (*db)->last_error().text();
  }
  std::optional<std::string> text_of(const std::string& query,
                                     const std::vector<offline::Param>& params = {}) {
    auto db = app.server->offline.db.lock();
    if (!*db) return std::nullopt;
    return (*db)->query_text(query, params);
  }
  void cache(const std::string& key, const std::string& company, const std::string& body) {
    sql("INSERT INTO cache (url, company, body, saved_at) VALUES (?1, ?2, ?3, 0)", {key, company, body});
  }
  // One pending-or-other outbox row, as an offline sale leaves it.
  void outbox_row(const std::string& company, const std::string& user, const std::string& status) {
    static int next = 0;
    sql("INSERT INTO outbox (company, user_id, kind, path, body, ref, seq, captured_at, status, created_at) "
        "VALUES (?1, ?2, 'invoice', ?3, '{}', ?4, 1, '2026-01-31T09:05:07Z', ?5, 0)",
        {company, user, "companies/" + company + "/invoices", "ref-" + std::to_string(++next), status});
  }

  test::FakeBackend backend;
  test::TestApp app{{.backend_base = backend.base_url()}};
};

}  // namespace proxy_test

#pragma once
// The mix of requests that the load test and the load benchmark send through server::route, and the
// application they send it to: a fake backend on loopback, a signed-in user, an offline store with
// a company that may sell offline, and the synchronisation loop running its passes back to back.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/sync_task.h"
#include "app/updater/state.h"
#include "common/crypto.h"
#include "offline/outbox.h"
#include "server/router.h"
#include "support/fake_backend.h"
#include "support/parking_sleep.h"
#include "support/test_app.h"

namespace load {

// One kind of request of the mix, and the statuses it may be answered with. A backend call may be
// answered offline whenever a dropped connection has just cleared the online flag.
struct Kind {
  std::string name;
  std::string method;
  std::string uri;
  std::set<int> statuses;
};

inline const std::vector<Kind>& mix() {
  static const std::vector<Kind> kinds{
      {"start page", "GET", "/", {200}},
      {"script", "GET", "/assets/app.js", {200}},
      {"updater page", "GET", "/_updater", {200}},
      {"session", "GET", "/api/desktop/session", {200}},
      {"update status", "GET", "/api/desktop/update/status", {200}},
      {"offline status", "GET", "/api/desktop/offline/status", {200}},
      {"outbox", "GET", "/api/desktop/offline/outbox", {200}},
      {"me", "GET", "/api/backend/me", {200}},
      {"items", "GET", "/api/backend/companies/7/items?search=pan", {200}},
      {"dropped read", "GET", "/api/backend/companies/7/cash-shifts/current", {200}},  // cached, offline
      {"sale", "POST", "/api/backend/companies/7/invoices", {201, 202}},
  };
  return kinds;
}

inline const Kind& kind_of(size_t i) {
  return mix()[i % mix().size()];
}

// The i-th request of a run; every sale carries its own Idempotency-Key "sale-" and i.
inline http::Request request_of(size_t i) {
  const Kind& kind = kind_of(i);
  http::Request request{kind.method, kind.uri, {}, {}};
  if (kind.name == "sale") {
    request.headers.add("Idempotency-Key", "sale-" + std::to_string(i));
    request.body = R"({"lines":[{"item_id":"i1","quantity_milli":1000}],)"
                   R"("payments":[{"amount_cents":100,"method":"cash"}]})";
  }
  return request;
}

class MixApp {
 public:
  // As many backend connections as requests at once: each of them may open its own.
  explicit MixApp(bool record = true)
      : backend({.record = record, .threads = 256}), app({.backend_base = backend.base_url()}) {
    using test::Reply;
    backend.on("GET", "/me", Reply::json(200, {{"id", "u1"}}));
    backend.on("GET", "/companies/7/items",
               Reply::json(200, {{"data", server::Json::array()}, {"total", 0}}));
    backend.on("GET", "/companies/7/cash-shifts/current", Reply::drop());
    backend.on("GET", "/health", Reply::json(200, server::Json::object()));
    backend.on("POST", "/companies/7/invoices", Reply::json(201, {{"id", "f"}}));
    app.open_offline_store();
    const std::string access = "eyJhbGciOiJIUzI1NiJ9." +
                               common::base64_encode(R"({"sub":"u1"})", common::Base64::UrlUnpadded) +
                               ".c2ln";
    const auto expires = static_cast<uint64_t>(offline::unix_now()) + 86400;
    app.server->session.set(server::Tokens{access, "r1", expires, false});
    app.app->states().manage(std::make_shared<updater::State>(app.runtime->executor()));
    offline::with_db(app.server->offline, [](offline::Database& db) {
      (void)db.run(
          "INSERT INTO cache (url, company, body, saved_at) VALUES "
          "('companies/7/settings', '7', '{\"offline_sales_enabled\":true}', 0), "
          "('companies/7/cash-shifts/current', '7', '{\"expected_cents\":0,\"id\":\"s1\"}', 0), "
          "('me', '', '{\"id\":\"u1\"}', 0)",
          {});
      (void)db.run("INSERT INTO kv (key, value) VALUES ('synced:7', ?1)",
                   {std::to_string(offline::unix_now())});
    });
  }

  // Passes back to back, and a probe soon after each dropped connection.
  void start_loop() {
    using namespace std::chrono_literals;
    app::spawn_sync_loop(app.app, app.server,
                         loop_sleep.settings({.first_wait = 0ms, .online_wait = 5ms, .offline_wait = 5ms}));
  }

  size_t pending_rows() {
    return offline::with_db(app.server->offline,
                            [](offline::Database& db) {
                              return offline::query_outbox(
                                         db, offline::select_outbox(" WHERE status = 'pending'"), {})
                                  .size();
                            })
        .value_or(0);
  }

  test::ParkingSleep loop_sleep;  // outlives the app, whose loop uses it
  test::FakeBackend backend;
  test::TestApp app;
};

}  // namespace load

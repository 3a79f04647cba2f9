// The proxy's refresh-and-resend road with each of its requests failing in turn, in each manner: a
// sale forwarded with an access token that the backend no longer takes (answered 401) or that is
// about to expire, the token refresh, and the sale sent once more. Whichever request fails, the
// answer is a success or a clear failure, the sale ends at the backend exactly once once the cashier
// has done what the answer asks, and the program holds one session, the newest the backend issued.
#include <gtest/gtest.h>

#include <mutex>

#include "common/crypto.h"
#include "offline/outbox.h"
#include "offline/status.h"
#include "offline/sync.h"
#include "shop.h"
#include "support/failure_walk.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using fake_backend::Json;
using test::Fault;

// The web client's key of the sale.
const std::string KEY = "5d0c2b7e-8a41-4f3e-b6d2-0e9a7c1f2a33";
const std::string INVOICES = "/api/backend/companies/c-1/invoices";

Json json(const http::Answer& answer) {
  return Json::parse(answer.body, nullptr, false);
}

// A token of the shop's user that the shop never issued, so it answers it 401.
std::string unknown_token() {
  return "h." + common::base64_encode(R"({"sub":"user-1"})", common::Base64::UrlUnpadded) + ".s";
}

// One run of the road: the cashier signed in at the fake shop with the catalogue pulled, then the
// session's access token replaced by one that the shop does not take, expiring as the road says.
class SaleRoad {
  // First: the backend's handlers use them until the backend stops.
  std::mutex m_mutex;
  std::vector<std::string> m_issued;  // the refresh tokens that refreshes issued, in order
  Json m_sale;
  std::string m_first_refresh_token;

 public:
  SaleRoad(int64_t expires_in, bool keep_alive) : backend({.keep_alive = keep_alive}) {
    shop.serve_on(backend);
    backend.on("POST", "/auth/refresh", [this](const test::Recorded& request) {
      test::Reply reply = shop.answer(request);
      if (reply.status == 200) {
        std::lock_guard lock(m_mutex);
        m_issued.push_back(Json::parse(reply.body).value("refresh_token", ""));
      }
      return reply;
    });
    app.open_offline_store();
    sign_in();
    for (const char* read : {"/api/backend/companies", "/api/backend/companies/c-1/settings",
                             "/api/backend/companies/c-1/cash-shifts/current"}) {
      EXPECT_EQ(app.get(read).status, 200) << read;
    }
    EXPECT_TRUE(json(app.post("/api/desktop/offline/sync"))["last_sync"].is_number());
    const Json item = json(app.get("/api/backend/companies/c-1/items?limit=1"))["data"][0];
    m_sale = Json{{"lines", {{{"item_id", item["id"]}, {"quantity_milli", 1000}}}},
                  {"payments", {{{"method", "cash"}, {"amount_cents", item["price_cents"]}}}},
                  {"expected_total_cents", item["price_cents"]}};
    const server::Tokens signed_in = app.server->session.tokens().value();
    m_first_refresh_token = signed_in.refresh_token;
    app.server->session.set(server::Tokens{unknown_token(), signed_in.refresh_token,
                                           static_cast<uint64_t>(offline::unix_now() + expires_in),
                                           signed_in.persistent});
  }

  void sign_in() {
    http::Headers headers;
    headers.add("Content-Type", "application/json");
    const Json login{{"email", shop.options().email}, {"password", shop.options().password}};
    ASSERT_EQ(app.post("/api/auth/login", login.dump(), headers).status, 200);
  }

  http::Answer sell() {
    http::Headers headers;
    headers.add("Content-Type", "application/json");
    headers.add("Idempotency-Key", KEY);
    return app.post(INVOICES, m_sale.dump(), headers);
  }

  int64_t pending() { return offline::pending_count_for_company(app.server->offline, "c-1").value_or(-1); }
  bool online() const { return app.server->offline.online.load(); }
  size_t invoices_of_the_sale() const {
    size_t n = 0;
    for (const fake_backend::Invoice& invoice : shop.invoices()) n += invoice.idempotency_key == KEY ? 1 : 0;
    return n;
  }

  // One session, the same in memory and in the credential store: the newest that the backend
  // issued on the road, and at most one issued. Only a refresh whose answer was lost after the
  // backend had issued new tokens may leave the session it started from or none.
  void expect_one_session(bool refresh_answer_lost) {
    std::vector<std::string> issued;
    {
      std::lock_guard lock(m_mutex);
      issued = m_issued;
    }
    EXPECT_LE(issued.size(), 1u) << "the road renewed the session more than once";
    const std::string newest = issued.empty() ? m_first_refresh_token : issued.back();
    const std::optional<server::Tokens> tokens = app.server->session.tokens();
    const std::optional<std::string> stored = app.credentials->secret(app.app->app_id(), "session");
    if (!tokens) {
      EXPECT_TRUE(refresh_answer_lost) << "the session was lost";
      EXPECT_FALSE(stored);
      return;
    }
    EXPECT_EQ(stored, server::stored_form(*tokens));
    if (refresh_answer_lost) {
      EXPECT_TRUE(tokens->refresh_token == newest || tokens->refresh_token == m_first_refresh_token);
    } else {
      EXPECT_EQ(tokens->refresh_token, newest) << "the session is not the newest the backend issued";
    }
  }

  // What the cashier does after the answer: signs in again when the session is gone and sends the
  // sale again when it was neither taken nor captured; the synchronisation sends what was captured.
  void settle(http::Answer answer) {
    for (int round = 0; round < 4; ++round) {
      if (!app.server->session.is_signed_in()) sign_in();
      if (answer.status != 201 && answer.status != 202) answer = sell();
      app.server->offline.online = true;  // what a good probe does
      test::run_sync(app.runtime->executor(), offline::sync::flush_outbox(*app.server));
      if ((answer.status == 201 || answer.status == 202) && pending() == 0) return;
    }
  }

  std::vector<offline::OutboxRow> rows() {
    return offline::with_db(app.server->offline,
                            [](offline::Database& db) {
                              return offline::query_outbox(db, offline::select_outbox(""), {});
                            })
        .value_or(std::vector<offline::OutboxRow>{});
  }

  test::FakeBackend backend;
  fake_backend::Shop shop;
  test::TestApp app{{.backend_base = backend.base_url(), .web_origin = backend.base_url()}};
};

// The access token's expiry, from now: far off, so that the backend's 401 starts the refresh, or
// within the margin, so that the program refreshes before it sends.
using RoadCase = test::WalkCase<int64_t>;

class RefreshRoadWalk : public ::testing::TestWithParam<RoadCase> {};

TEST_P(RefreshRoadWalk, NothingIsLostOrDoubled) {
  const RoadCase& road = GetParam();
  const int64_t expires_in = road.variant;
  const size_t requests = test::walk_failures([&](size_t n) {
    SaleRoad world(expires_in, road.keep_alive);
    if (::testing::Test::HasFatalFailure()) return false;
    world.backend.fail({.fault = road.fault, .nth = n});
    const http::Answer answer = world.sell();
    const std::optional<test::Recorded> failed = world.backend.failed_request();
    SCOPED_TRACE(failed ? "failed " + failed->method + " " + failed->path : std::string("no failure"));
    const bool refresh_answer_lost = failed && failed->path == "/auth/refresh" &&
                                     (road.fault == Fault::CommitThenDrop || road.fault == Fault::CutBody);

    // A success, the sale captured for later, the session gone, or the backend's own refusal.
    const bool expired = answer.status == 401 && json(answer) == Json{{"error", "Sesión expirada."}};
    EXPECT_TRUE(answer.status == 201 || answer.status == 202 || answer.status == 401 || answer.status == 503)
        << answer.status << " " << answer.body;
    if (!failed) {
      EXPECT_EQ(answer.status, 201) << answer.body;
    }
    EXPECT_LE(world.invoices_of_the_sale(), 1u);
    if (answer.status == 201) {
      EXPECT_EQ(world.invoices_of_the_sale(), 1u);
    }
    EXPECT_EQ(world.online(), answer.status != 202) << "only a lost backend turns the program offline";
    EXPECT_EQ(world.pending(), answer.status == 202 ? 1 : 0);
    if (expired) {
      EXPECT_FALSE(world.app.server->session.is_signed_in());
    }
    world.expect_one_session(refresh_answer_lost);

    world.settle(answer);
    EXPECT_EQ(world.shop.invoices().size(), 1u) << "one sale, one invoice";
    EXPECT_EQ(world.invoices_of_the_sale(), 1u);
    for (const offline::OutboxRow& row : world.rows()) EXPECT_EQ(row.status, "issued") << row.last_error;
    return failed.has_value();
  });
  EXPECT_GE(requests, expires_in > 5 ? 3u : 2u) << "the road's requests were not all walked";
}

INSTANTIATE_TEST_SUITE_P(Walk, RefreshRoadWalk,
                         ::testing::ValuesIn(test::walk_cases<int64_t>({{"refused_token", 3600},
                                                                        {"expiring_token", 2}})),
                         [](const auto& info) { return info.param.name; });

}  // namespace

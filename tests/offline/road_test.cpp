// A sale on the whole road: the router forwards it to the fake shop's backend, the offline store
// captures it when no answer comes, and the outbox delivers it when the backend is back. However the
// online and the offline attempt meet, the backend ends with one invoice for the sale.
#include <gtest/gtest.h>

#include "offline/outbox.h"
#include "offline/store.h"
#include "shop.h"
#include "support/test_app.h"

namespace {

using fake_backend::Json;

// The web client's key of one sale, a UUID as it makes them.
const std::string KEY = "3f2c9a4e-0b1d-4c55-9e2a-7d1f00c0ffee";
const std::string INVOICES = "/api/backend/companies/c-1/invoices";

Json json(const http::Answer& answer) {
  return Json::parse(answer.body, nullptr, false);
}

class Road : public ::testing::Test {
 protected:
  Road() {
    shop.serve_on(backend);
    app.open_offline_store();
  }

  // The cashier signs in and opens the shop; a pass pulls the catalogue, so the company may sell
  // offline from now on. Gives a sale of one item, paid in cash.
  Json open_shop() {
    http::Headers headers;
    headers.add("Content-Type", "application/json");
    const Json login{{"email", shop.options().email}, {"password", shop.options().password}};
    EXPECT_EQ(app.post("/api/auth/login", login.dump(), headers).status, 200);
    for (const char* read : {"/api/backend/companies", "/api/backend/companies/c-1/settings",
                             "/api/backend/companies/c-1/cash-shifts/current"}) {
      EXPECT_EQ(app.get(read).status, 200) << read;
    }
    EXPECT_TRUE(json(app.post("/api/desktop/offline/sync"))["last_sync"].is_number());
    const Json item = json(app.get("/api/backend/companies/c-1/items?limit=1"))["data"][0];
    const int64_t price = item["price_cents"];
    return Json{{"lines", {{{"item_id", item["id"]}, {"quantity_milli", 1000}}}},
                {"payments", {{{"method", "cash"}, {"amount_cents", price}}}},
                {"expected_total_cents", price}};
  }

  http::Answer sell(const Json& sale) {
    http::Headers headers;
    headers.add("Content-Type", "application/json");
    headers.add("Idempotency-Key", KEY);
    return app.post(INVOICES, sale.dump(), headers);
  }

  // The outbox's row and the backend's invoices once the program has synchronised: the outbox sent
  // the sale under its key too, and the backend answered it from that key.
  void expect_one_invoice_after_sync() {
    const Json status = json(app.post("/api/desktop/offline/sync"));
    EXPECT_EQ(status["pending"], 0) << status;
    EXPECT_EQ(status["failed"], 0) << status;
    const std::vector<fake_backend::Invoice> invoices = shop.invoices();
    ASSERT_EQ(invoices.size(), 1u) << "one sale, one invoice";
    EXPECT_EQ(invoices[0].idempotency_key, KEY);
    // A dropped request may be sent again once by the HTTP client.
    EXPECT_GE(invoices[0].posts, 2);
    const std::vector<offline::OutboxRow> rows =
        offline::with_db(app.server->offline, [](offline::Database& db) {
          return offline::query_outbox(db, offline::select_outbox(""), {});
        }).value_or(std::vector<offline::OutboxRow>{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "issued");
  }

  test::FakeBackend backend;
  fake_backend::Shop shop;
  test::TestApp app{{.backend_base = backend.base_url(), .web_origin = backend.base_url()}};
};

TEST_F(Road, AnOnlineSaleWhoseAnswerIsLostIsInvoicedOnce) {
  const Json sale = open_shop();
  shop.lose_invoice_answers(true);
  const http::Answer answered = sell(sale);
  ASSERT_EQ(answered.status, 202) << answered.body;
  EXPECT_EQ(json(answered)["provisional"]["ticket"], "P-1");
  EXPECT_FALSE(app.server->offline.online.load());
  ASSERT_EQ(shop.invoices().size(), 1u) << "the backend took the sale before the answer was lost";

  shop.lose_invoice_answers(false);
  expect_one_invoice_after_sync();
}

TEST_F(Road, ASaleCapturedOfflineAndSentOnlineAgainUnderItsKeyIsInvoicedOnce) {
  const Json sale = open_shop();
  backend.stop_serving();
  const http::Answer captured = sell(sale);
  ASSERT_EQ(captured.status, 202) << captured.body;
  EXPECT_TRUE(shop.invoices().empty());

  // The backend is back and a probe found it; before the next pass, the web client sends the same
  // sale again.
  ASSERT_TRUE(backend.serve_again());
  app.server->offline.online = true;
  const http::Answer again = sell(sale);
  EXPECT_EQ(again.status, 201) << again.body;
  EXPECT_EQ(shop.invoices().size(), 1u);

  expect_one_invoice_after_sync();
}

}  // namespace

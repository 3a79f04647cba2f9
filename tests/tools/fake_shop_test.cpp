// The fake backend's shop against the program's own router and offline store: what the
// demonstration and the end-to-end tests rely on, without a window. A cashier signs in, the
// catalogue comes down page by page, the backend goes away, a sale is captured offline, and when
// the backend is back the sale reaches it once.
#include <gtest/gtest.h>

#include <httplib.h>

#include "app/updater/updater.h"
#include "offline/store.h"
#include "shop.h"
#include "support/minisign_signer.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using fake_backend::Json;

// The last argument turns parse exceptions off, so a body that is not JSON gives a discarded
// value. As the result is not const, looking up a field missing from an object gives null, and the
// comparison fails instead of the lookup.
Json json(const http::Answer& answer) {
  return Json::parse(answer.body, nullptr, false);
}

// An empty key means no Idempotency-Key header at all, not a header with an empty value.
http::Headers json_headers(const std::string& idempotency_key = "") {
  http::Headers headers;
  headers.add("Content-Type", "application/json");
  if (!idempotency_key.empty()) headers.add("Idempotency-Key", idempotency_key);
  return headers;
}

// Joins three parts: the scripted backend, the shop that answers on it, and the program pointed at
// its address. The tests act through the program's routes and then look at the shop, the backend's
// record of requests or the local store to see what really happened.
class FakeShop : public ::testing::Test {
 protected:
  FakeShop() {
    shop.serve_on(backend);
    app.open_offline_store();
  }

  http::Answer sign_in(const std::string& password) {
    return app.post("/api/auth/login", Json{{"email", shop.options().email}, {"password", password}}.dump(),
                    json_headers());
  }

  // Counts the rows of company c-1 in the local store. A store that cannot be used, or a query
  // without a result, gives -1, so it is not mistaken for an empty table. The table name becomes
  // part of the SQL text, so pass only fixed names.
  long long local_rows(const std::string& table) {
    return offline::with_db(app.server->offline,
                            [&](offline::Database& db) {
                              auto count = db.query_text(
                                  "SELECT COUNT(*) FROM " + table + " WHERE company = 'c-1'", {});
                              return count ? std::stoll(*count) : -1;
                            })
        .value_or(-1);
  }

  // The order of these members matters: app takes its address from backend while it is being
  // built, so backend must come before it. Destruction runs the other way, and the program goes
  // before the backend it talks to.
  test::FakeBackend backend;
  fake_backend::Shop shop;
  test::TestApp app{{.backend_base = backend.base_url(), .web_origin = backend.base_url()}};
};

TEST_F(FakeShop, SignsInOnlyWithItsPasswordAndGivesATokenThatNamesTheUser) {
  // The wrong password goes first, so that the check for a missing session cannot be upset by an
  // earlier good sign-in.
  http::Answer refused = sign_in("wrong");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json(refused)["error"], "Correo o contraseña incorrectos.");
  EXPECT_FALSE(app.server->session.is_signed_in());

  http::Answer accepted = sign_in(shop.options().password);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(json(accepted)["user"]["email"], shop.options().email);
  EXPECT_EQ(server::session_user_id(*app.server), "user-1");

  http::Answer companies = app.get("/api/backend/companies");
  ASSERT_EQ(companies.status, 200);
  ASSERT_EQ(json(companies)["data"].size(), 2u);
  EXPECT_EQ(json(companies)["data"][0]["name"], "Colmado La Esquina");
}

TEST_F(FakeShop, ASaleCapturedOfflineReachesTheBackendOnceWhenItIsBack) {
  ASSERT_EQ(sign_in(shop.options().password).status, 200);
  // What the web client reads when the cashier opens the shop: written through to the local copy.
  ASSERT_EQ(app.get("/api/backend/companies").status, 200);
  ASSERT_EQ(app.get("/api/backend/companies/c-1/settings").status, 200);
  ASSERT_EQ(app.get("/api/backend/companies/c-1/cash-shifts/current").status, 200);

  Json status = json(app.post("/api/desktop/offline/sync"));
  EXPECT_TRUE(status["last_sync"].is_number()) << status;
  // Six pages of changes: five of items, one of clients.
  EXPECT_EQ(backend.requests_to("/companies/c-1/sync").size(), 6u);
  // 1000 items on five pages and 200 clients on one make 200 rows a page; a change to the shop's
  // stock or page size changes the request count above as well.
  EXPECT_EQ(local_rows("items"), 1000);
  EXPECT_EQ(local_rows("clients"), 200);

  // From here on the program has only its local copy, and the X-VQ-Offline header marks an answer
  // taken from it.
  backend.stop_serving();
  http::Answer found = app.get("/api/backend/companies/c-1/items?search=arroz&limit=5");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.headers.text("X-VQ-Offline"), "1");
  ASSERT_EQ(json(found)["data"].size(), 5u);
  // A copy from before the sale: its price makes up the sale, and its stock is the starting point
  // for the last check.
  const Json item = json(found)["data"][0];

  // Quantities are in thousandths, so 2000 is two units, and the payment and the expected total
  // are both twice the price: at 6500 cents each, 13000. The extra braces make "lines" and
  // "payments" arrays with one object each.
  const Json sale{
      {"lines", {{{"item_id", item["id"]}, {"quantity_milli", 2000}}}},
      {"payments", {{{"method", "cash"}, {"amount_cents", 2 * item["price_cents"].get<int64_t>()}}}},
      {"expected_total_cents", 2 * item["price_cents"].get<int64_t>()}};
  http::Answer captured = app.post("/api/backend/companies/c-1/invoices", sale.dump(), json_headers("k-1"));
  // 202 and a provisional ticket, not a finished invoice: the sale is only queued, as the pending
  // count of 1 and the shop's empty list confirm.
  ASSERT_EQ(captured.status, 202) << captured.body;
  EXPECT_EQ(json(captured)["provisional"]["ticket"], "P-1");
  EXPECT_EQ(json(app.get("/api/desktop/offline/status"))["pending"], 1);
  EXPECT_TRUE(shop.invoices().empty());

  // The program was given the backend's address once, when it was built, so the backend has to
  // come back at that same address.
  ASSERT_TRUE(backend.serve_again());
  status = json(app.post("/api/desktop/offline/sync"));
  EXPECT_EQ(status["pending"], 0) << status;
  EXPECT_TRUE(status["online"].get<bool>());
  ASSERT_EQ(shop.invoices().size(), 1u);
  const fake_backend::Invoice invoice = shop.invoices()[0];
  EXPECT_EQ(invoice.idempotency_key, "k-1")
      << "the web client's key, which an online attempt would have carried";
  // One entry in the list does not tell how often it was posted, so the number of posts is checked
  // too.
  EXPECT_EQ(invoice.posts, 1);
  EXPECT_EQ(invoice.body["offline"]["seq"], 1);

  // The next pull asks only for what changed since: the item whose stock the sale lowered.
  json(app.post("/api/desktop/offline/sync"));
  EXPECT_EQ(shop.invoices().size(), 1u);
  const std::vector<test::Recorded> pulls = backend.requests_to("/companies/c-1/sync");
  // Six pulls from the first sync and at least one from each of the two later ones.
  ASSERT_GE(pulls.size(), 8u);
  EXPECT_NE(pulls.back().query.find("since=rev-"), std::string::npos) << pulls.back().query;
  http::Answer again = app.get("/api/backend/companies/c-1/items/" + item["id"].get<std::string>());
  // With 50000 on hand before the sale, this would read 48000.
  EXPECT_EQ(json(again)["on_hand_milli"], item["on_hand_milli"].get<int64_t>() - 2000);
}

TEST_F(FakeShop, TheSignInPageSendsTheBrowserBackToTheProgramWithACodeItRedeems) {
  // The program's browser is the test: it follows the page to the program's loopback listener.
  std::thread browser([&] {
    // Waits at most 500 times 10 ms, about five seconds, so that the join below ends even if the
    // program never opens a page.
    for (int i = 0; i < 500 && app.shell->opened_urls().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (app.shell->opened_urls().empty()) return;
    const std::string url = app.shell->opened_urls().front();
    httplib::Client site(backend.base_url());
    // The client already holds the base address, so only the path and query of the opened address
    // are passed.
    auto page = site.Get(url.substr(backend.base_url().size()));
    // The client does not follow redirects unless told to, so the 302 and its Location can be read
    // here.
    if (!page || page->status != 302) return;
    const std::string callback = page->get_header_value("Location");
    const size_t path = callback.find("/callback");
    httplib::Client listener(callback.substr(0, path));
    listener.Get(callback.substr(path));
  });
  // This call returns only when the sign-in is over, which is why the browser's part runs on a
  // thread of its own.
  http::Answer answer = app.post("/api/desktop/social", R"({"provider":"google"})");
  // Joined before the first ASSERT: a failed one returns at once, and destroying a thread that is
  // still joinable ends the whole process.
  browser.join();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json(answer)["user"]["id"], "user-1");
  EXPECT_EQ(json(answer)["created"], false);
  EXPECT_EQ(server::session_user_id(*app.server), "user-1");
}

// The updater is asked twice, before and after 1.8.0 is published, and then downloads and verifies
// what it found. One key pair serves both sides: its public half is in the updater's settings, its
// private half signs the package.
TEST(FakeShopUpdates, TheManifestOffersAPublishedUpdateThatTheProgramsUpdaterTakes) {
  test::FakeBackend backend({.tls = true});
  fake_backend::Shop shop;
  shop.serve_on(backend);
  // The backend serves TLS with a certificate from its own authority, so the program needs that
  // authority as an extra root to connect.
  test::TestApp app({.backend_base = backend.base_url(), .extra_roots_pem = backend.ca_pem()});
  test::MinisignKey key;
  auto updater = updater::Updater::build(updater::Updater::Parts{
      .settings = {.pubkey = key.public_key_text(),
                   .endpoints = {backend.base_url() + fake_backend::MANIFEST_PATH}},
      .client = app.server->upstream.client,
      .current_version = *common::parse_semver("1.7.0"),
      .installer = app.installer,
      .package_folder = app.dir.path() / "updates",
  });
  ASSERT_TRUE(updater) << updater.error().message;
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // there is an update. "Nothing new" is therefore a success with an empty inner value.
  auto check = [&] { return test::run_sync(app.runtime->executor(), (*updater)->check()); };

  auto nothing = check();
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_FALSE(nothing->has_value());

  const std::string installer = "#!/bin/sh\necho installed\n";
  // The signature covers the exact bytes of the installer, and its trusted comment names the same
  // version as the manifest.
  shop.publish_update(
      backend.base_url(),
      {"1.8.0", installer, key.sign(installer, test::MinisignKey::trusted_comment("ventaro", "1.8.0"))});
  auto found = check();
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  const updater::Update update = **found;
  EXPECT_EQ(update.version, "1.8.0");
  auto package = test::run_sync(app.runtime->executor(), (*updater)->download(update, [](size_t, auto) {}));
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(*package, installer);
  // Verification is a step of its own after the download and takes the bytes as received.
  auto verified = (*updater)->verify(update, *package);
  EXPECT_TRUE(verified) << verified.error().message;
}

}  // namespace

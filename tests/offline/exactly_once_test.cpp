// Every sale reaches the backend exactly once, and the queued ones in capture order per company,
// through a backend that goes away, answers lost after the backend committed (of online sales and
// of outbox sends), 500s and 409 "OFFLINE_REF_TAKEN", sales sent online again under their key after
// they were captured, while sales are still being made and two flushes compete.
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "offline/reads.h"
#include "offline/status.h"
#include "sync_fixture.h"

namespace {

using sync_test::Json;
using sync_test::Reply;
using sync_test::SyncFixture;

// A backend that keeps each invoice by its Idempotency-Key and answers a repeat with what it kept,
// and that fails on purpose: away for a while (nothing is committed), 500 before committing an
// outbox send, the connection dropped after committing, and 409 "OFFLINE_REF_TAKEN" for an outbox
// send of a committed sale.
class Ledger {
 public:
  explicit Ledger(unsigned seed) : m_random(seed) {}

  Reply invoice(const std::string& company, const test::Recorded& request) {
    std::lock_guard lock(m_mutex);
    const std::string key = request.header("Idempotency-Key").value_or("");
    const Json body = Json::parse(request.body, nullptr, false);
    const bool queued = body.is_object() && body.contains("offline");
    if (queued) {
      // A queued sale goes out under one key, however often it is sent.
      const std::string ref = body["offline"].value("ref", "");
      auto [sent, first] = m_send_keys.emplace(ref, key);
      if (!first && sent->second != key) ++m_bad_keys;
    }
    if (key.empty()) ++m_bad_keys;
    if (m_away) return Reply::drop();
    // The HTTP client may send a request once more when its connection breaks: that answer is lost too.
    if (!queued && m_lost_online.erase(key) > 0) return Reply::drop();
    const int draw = std::uniform_int_distribution<int>(0, 99)(m_random);
    if (auto kept = m_answers.find(key); kept != m_answers.end()) {
      if (queued && draw < 15)
        return Reply::json(409, {{"code", "OFFLINE_REF_TAKEN"}, {"error", "ya registrada"}});
      return Reply::json(201, kept->second);
    }
    if (queued && draw < 10) return Reply::json(500, {{"error", "intenta luego"}});
    const Json answer = {{"id", "inv-" + std::to_string(m_answers.size() + 1)}};
    m_answers[key] = answer;
    m_committed[company].push_back(key);
    if (queued) m_committed_from_outbox[company].push_back(key);
    if (draw < 25) {
      if (!queued) m_lost_online.insert(key);
      return Reply::drop();  // committed, but the answer never arrives
    }
    return Reply::json(201, answer);
  }

  void set_away(bool away) {
    std::lock_guard lock(m_mutex);
    m_away = away;
  }
  // The keys of the invoices, by company, in the order they were committed.
  std::map<std::string, std::vector<std::string>> committed() {
    std::lock_guard lock(m_mutex);
    return m_committed;
  }
  std::map<std::string, std::vector<std::string>> committed_from_outbox() {
    std::lock_guard lock(m_mutex);
    return m_committed_from_outbox;
  }
  std::map<std::string, std::string> send_keys() {
    std::lock_guard lock(m_mutex);
    return m_send_keys;
  }
  int bad_keys() {
    std::lock_guard lock(m_mutex);
    return m_bad_keys;
  }

 private:
  std::mutex m_mutex;
  std::mt19937 m_random;
  bool m_away = false;
  std::map<std::string, Json> m_answers;  // by Idempotency-Key
  std::map<std::string, std::vector<std::string>> m_committed;
  std::map<std::string, std::vector<std::string>> m_committed_from_outbox;
  std::map<std::string, std::string> m_send_keys;  // the key of each queued sale's ref
  std::set<std::string> m_lost_online;             // online sales whose answer was lost once
  int m_bad_keys = 0;
};

const std::string SALE =
    R"({"lines":[{"item_id":"i1","quantity_milli":1000}],"payments":[{"amount_cents":100,"method":"cash"}]})";

class ExactlyOnce : public SyncFixture {
 protected:
  // A sale through the router, as the web client sends it: forwarded while online, captured
  // otherwise or when no answer comes.
  http::Answer sell(const std::string& company, const std::string& key) {
    http::Headers headers;
    headers.add("Content-Type", "application/json");
    headers.add("Idempotency-Key", key);
    return app.post("/api/backend/companies/" + company + "/invoices", SALE, headers);
  }

  // A sale without a key, captured while offline.
  http::Answer capture_without_key(const std::string& company) {
    offline::OfflineRequest sale;
    sale.method = "POST";
    sale.segments = {"companies", company, "invoices"};
    sale.company = company;
    sale.user = "u1";
    sale.body = SALE;
    return offline::offline_answer(store(), sale);
  }
};

TEST_F(ExactlyOnce, EverySaleReachesTheBackendOnceInOrderThroughFaults) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Ledger ledger(seed);
  std::mt19937 random(seed + 1);
  const std::vector<std::string> companies = {"7", "8"};
  for (const std::string& company : companies) {
    backend.on("POST", "/companies/" + company + "/invoices",
               [&ledger, company](const test::Recorded& r) { return ledger.invoice(company, r); });
    set_kv("synced:" + company, std::to_string(offline::unix_now()));
    cache("companies/" + company + "/settings", R"({"offline_sales_enabled":true})");
    cache("companies/" + company + "/cash-shifts/current", R"({"expected_cents":0,"id":"s1"})");
  }
  store().online = false;

  // The cashier sells while the program sends: 1,000 sales, a repeated click now and then, and
  // some captured sales sent again online later, as a web client retries.
  constexpr int SALES = 1000;
  std::map<std::string, std::set<std::string>> sold;  // every sale's key at the backend, by company
  std::set<std::string> captured;                     // the keys that got a provisional ticket
  int resent_online = 0;                              // captured sales that the backend took online later
  std::atomic<bool> selling{true};
  std::thread cashier([&] {
    std::vector<std::pair<std::string, std::string>> retries;  // company, key
    auto answered = [&](const std::string& key, const http::Answer& answer) {
      if (answer.status == 202) captured.insert(key);
      return answer.status == 201 || answer.status == 202;
    };
    for (int n = 0; n < SALES; ++n) {
      const std::string& company = companies[n % 3 == 0 ? 1 : 0];
      if (n % 7 == 0) {
        const http::Answer first = capture_without_key(company);
        ASSERT_EQ(first.status, 202) << first.body;
        const std::string key = "offline-" + Json::parse(first.body)["provisional"]["ref"].get<std::string>();
        sold[company].insert(key);
        captured.insert(key);
        continue;
      }
      const std::string key = "click-" + std::to_string(n);
      sold[company].insert(key);
      const http::Answer first = sell(company, key);
      ASSERT_TRUE(answered(key, first)) << "sale " << n << ": " << first.status << " " << first.body;
      if (n % 10 == 1) {
        const http::Answer twice = sell(company, key);
        ASSERT_TRUE(answered(key, twice)) << "a double click: " << twice.status << " " << twice.body;
        if (first.status == 202 && twice.status == 202) {
          EXPECT_EQ(twice.body, first.body);
        }
      }
      if (first.status == 202 && n % 4 == 2) retries.emplace_back(company, key);
      if (retries.size() > 5) {
        const http::Answer again = sell(retries.front().first, retries.front().second);
        ASSERT_TRUE(answered(retries.front().second, again)) << again.status << " " << again.body;
        if (again.status == 201) ++resent_online;
        retries.erase(retries.begin());
      }
    }
    selling = false;
  });

  auto pending = [&] {
    return offline::pending_count_for_company(store(), "7").value_or(-1) +
           offline::pending_count_for_company(store(), "8").value_or(-1);
  };
  int rounds = 0;
  for (; rounds < 5000 && (selling || pending() > 0); ++rounds) {
    ledger.set_away(std::uniform_int_distribution<int>(0, 9)(random) == 0);
    store().online = true;  // what a good probe does
    // The synchronisation and the cash-shift close guard may flush at the same moment.
    auto pass =
        asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
    auto close_guard =
        asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(close_guard.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  cashier.join();
  ASSERT_EQ(pending(), 0) << "still pending after " << rounds << " rounds";

  // Every sale is at the backend exactly once.
  const std::map<std::string, std::vector<std::string>> committed = ledger.committed();
  for (const std::string& company : companies) {
    SCOPED_TRACE("company " + company);
    const std::vector<std::string>& keys =
        committed.count(company) ? committed.at(company) : std::vector<std::string>{};
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a sale invoiced twice";
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), sold[company]);
  }
  EXPECT_EQ(ledger.bad_keys(), 0);

  // No queued row is lost: each ended accepted, or refused as taken after it was committed; each
  // went out under its web client's key, or its own when it had none; and those the outbox
  // committed reached the backend in the order they were captured.
  std::vector<offline::OutboxRow> rows =
      offline::with_db(store(), [](offline::Database& db) {
        return offline::query_outbox(db, offline::select_outbox(" ORDER BY id"), {});
      }).value_or(std::vector<offline::OutboxRow>{});
  ASSERT_EQ(rows.size(), captured.size());
  const std::map<std::string, std::string> send_keys = ledger.send_keys();
  const std::map<std::string, std::vector<std::string>> from_outbox = ledger.committed_from_outbox();
  std::map<std::string, std::vector<std::string>> capture_order;
  size_t taken = 0;
  for (const offline::OutboxRow& row : rows) {
    SCOPED_TRACE(row.ref);
    const std::string key = row.idempotency_key.empty() ? "offline-" + row.ref : row.idempotency_key;
    EXPECT_TRUE(captured.contains(key));
    ASSERT_TRUE(send_keys.contains(row.ref)) << "never sent";
    EXPECT_EQ(send_keys.at(row.ref), key);
    const auto& outbox_keys =
        from_outbox.count(row.company) ? from_outbox.at(row.company) : std::vector<std::string>{};
    if (std::find(outbox_keys.begin(), outbox_keys.end(), key) != outbox_keys.end())
      capture_order[row.company].push_back(key);
    if (row.status == "failed") {
      ++taken;
      EXPECT_EQ(row.last_error, "ya registrada");
    } else {
      EXPECT_EQ(row.status, "issued");
    }
  }
  EXPECT_EQ(capture_order, from_outbox);

  // Both ways in which an online attempt and a queued row meet were walked: the backend took a
  // sale online whose answer was lost, then it was captured; a captured sale was sent online again.
  size_t lost_then_captured = 0;
  for (const auto& [company, keys] : committed) {
    const auto& outbox_keys =
        from_outbox.count(company) ? from_outbox.at(company) : std::vector<std::string>{};
    for (const std::string& key : keys) {
      const bool online = std::find(outbox_keys.begin(), outbox_keys.end(), key) == outbox_keys.end();
      if (online && captured.contains(key)) ++lost_then_captured;
    }
  }
  EXPECT_GT(lost_then_captured, static_cast<size_t>(resent_online));
  EXPECT_GT(resent_online, 0);
  RecordProperty("rounds", rounds);
  RecordProperty("captured", static_cast<int>(captured.size()));
  RecordProperty("taken", static_cast<int>(taken));
  RecordProperty("lost_then_captured", static_cast<int>(lost_then_captured - resent_online));
  RecordProperty("resent_online", resent_online);
}

}  // namespace

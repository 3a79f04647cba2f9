// Every sale answered 202 reaches the backend exactly once, in capture order per company, through
// refused connections, answers lost after the backend committed, 500s and 409 "OFFLINE_REF_TAKEN",
// while sales are still being captured and two flushes compete.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "offline/reads.h"
#include "offline/status.h"
#include "sync_fixture.h"

namespace {

using sync_test::Json;
using sync_test::Reply;
using sync_test::SyncFixture;

// A port on which nothing listens: connections to it are refused.
uint16_t closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// A backend that keeps each invoice by its Idempotency-Key and answers a repeat with what it kept,
// and that fails on purpose: 500 before committing, the connection dropped after committing, and
// 409 "OFFLINE_REF_TAKEN" for a repeat of a committed sale.
class Ledger {
 public:
  explicit Ledger(unsigned seed) : m_random(seed) {}

  Reply invoice(const std::string& company, const test::Recorded& request) {
    std::lock_guard lock(m_mutex);
    const std::string key = request.header("Idempotency-Key").value_or("");
    const Json body = Json::parse(request.body, nullptr, false);
    const std::string ref = body.is_object() ? body["offline"].value("ref", "") : "";
    if (key != "offline-" + ref) ++m_bad_keys;
    const int draw = std::uniform_int_distribution<int>(0, 99)(m_random);
    if (auto kept = m_answers.find(key); kept != m_answers.end()) {
      if (draw < 15) return Reply::json(409, {{"code", "OFFLINE_REF_TAKEN"}, {"error", "ya registrada"}});
      return Reply::json(201, kept->second);
    }
    if (draw < 10) return Reply::json(500, {{"error", "intenta luego"}});
    const Json answer = {{"id", "inv-" + std::to_string(m_answers.size() + 1)}, {"offline", {{"ref", ref}}}};
    m_answers[key] = answer;
    m_committed[company].push_back(ref);
    if (draw < 25) return Reply::drop();  // committed, but the answer never arrives
    return Reply::json(201, answer);
  }

  std::map<std::string, std::vector<std::string>> committed() {
    std::lock_guard lock(m_mutex);
    return m_committed;
  }
  int bad_keys() {
    std::lock_guard lock(m_mutex);
    return m_bad_keys;
  }

 private:
  std::mutex m_mutex;
  std::mt19937 m_random;
  std::map<std::string, Json> m_answers;                       // by Idempotency-Key
  std::map<std::string, std::vector<std::string>> m_committed;  // refs by company, in commit order
  int m_bad_keys = 0;
};

class ExactlyOnce : public SyncFixture {};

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

  // The cashier sells while the program sends: 1,000 sales, a repeated click now and then.
  constexpr int SALES = 1000;
  std::map<std::string, std::vector<std::string>> answered;  // refs answered 202, by company
  std::atomic<bool> capturing{true};
  std::thread cashier([&] {
    for (int n = 0; n < SALES; ++n) {
      const std::string& company = companies[n % 3 == 0 ? 1 : 0];
      offline::OfflineRequest sale;
      sale.method = "POST";
      sale.segments = {"companies", company, "invoices"};
      sale.company = company;
      sale.user = "u1";
      sale.idempotency_key = "click-" + std::to_string(n);
      sale.body = R"({"lines":[{"item_id":"i1","quantity_milli":1000}],"payments":[{"amount_cents":100,"method":"cash"}]})";
      http::Answer first = offline::offline_answer(store(), sale);
      if (first.status != 202) {
        ADD_FAILURE() << "sale " << n << ": " << first.status << " " << first.body;
        break;
      }
      if (n % 10 == 0) {
        EXPECT_EQ(offline::offline_answer(store(), sale).body, first.body) << "a double click";
      }
      answered[company].push_back(Json::parse(first.body)["provisional"]["ref"]);
    }
    capturing = false;
  });

  const std::string good_base = app.server->upstream.base;
  const std::string refused_base = "http://127.0.0.1:" + std::to_string(closed_port());
  auto pending = [&] { return offline::pending_count_for_company(store(), "7").value_or(-1) +
                              offline::pending_count_for_company(store(), "8").value_or(-1); };
  int rounds = 0;
  for (; rounds < 5000 && (capturing || pending() > 0); ++rounds) {
    // Between flushes only: the backend address is read by running calls.
    app.server->upstream.base = std::uniform_int_distribution<int>(0, 9)(random) == 0 ? refused_base : good_base;
    store().online = true;  // what a good probe does
    // The synchronisation and the cash-shift close guard may flush at the same moment.
    auto pass = asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
    auto close_guard = asio::co_spawn(app.runtime->executor(), offline::sync::flush_outbox(server()), asio::use_future);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(close_guard.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  cashier.join();
  app.server->upstream.base = good_base;
  ASSERT_EQ(pending(), 0) << "still pending after " << rounds << " rounds";

  // Every answered sale is at the backend exactly once, in the order it was captured.
  EXPECT_EQ(ledger.committed(), answered);
  EXPECT_EQ(answered["7"].size() + answered["8"].size(), static_cast<size_t>(SALES));
  EXPECT_EQ(ledger.bad_keys(), 0);

  // No row is lost: each one ended accepted, or refused as already taken after it was committed.
  std::vector<offline::OutboxRow> rows = offline::with_db(store(), [](offline::Database& db) {
                                           return offline::query_outbox(db, offline::select_outbox(" ORDER BY id"), {});
                                         }).value_or(std::vector<offline::OutboxRow>{});
  ASSERT_EQ(rows.size(), static_cast<size_t>(SALES));
  size_t taken = 0;
  for (const offline::OutboxRow& row : rows) {
    if (row.status == "failed") {
      ++taken;
      EXPECT_EQ(row.last_error, "ya registrada");
    } else {
      EXPECT_EQ(row.status, "issued") << row.ref;
    }
  }
  RecordProperty("rounds", rounds);
  RecordProperty("taken", static_cast<int>(taken));
}

}  // namespace

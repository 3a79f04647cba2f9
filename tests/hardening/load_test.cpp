// Two hundred requests at once through server::route (the web client's files, backend calls, a
// backend that drops connections, offline answers, the desktop's status routes) while the
// synchronisation loop runs its passes against the same backend: every request is answered with
// an answer of its kind, nothing deadlocks, and every sale reaches the backend exactly once.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "load_mix.h"
#include "offline/selling.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using server::Json;

TEST(Load, TwoHundredRequestsAtOnceWhileTheLoopSynchronises) {
  load::MixApp mix;
  // The requests start once the loop has sent a sale captured before: its passes are under way.
  offline::with_db(mix.app.server->offline, [](offline::Database& db) {
    (void)offline::insert_outbox(db, {.company = "7",
                                      .user_id = "u1",
                                      .kind = "invoice",
                                      .path = "companies/7/invoices",
                                      .body = R"({"offline":{"ref":"seed"}})",
                                      .ref = "seed",
                                      .seq = 1,
                                      .captured_at = "2026-01-31T09:05:07Z",
                                      .total_cents = 100});
  });
  mix.start_loop();
  ASSERT_TRUE(test::wait_until([&] { return mix.backend.count("POST", "/companies/7/invoices") == 1; }))
      << "the loop does not run";

  constexpr size_t TOTAL = 200;
  std::vector<std::future<http::Answer>> answers;
  for (size_t i = 0; i < TOTAL; ++i) {
    answers.push_back(asio::co_spawn(mix.app.runtime->executor(),
                                     server::route(mix.app.app, mix.app.server, load::request_of(i)),
                                     asio::use_future));
  }

  // A watchdog, not a measure of speed: a deadlock would hold the answers for ever.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int dropped_reads = 0;
  int answered_offline = 0;
  std::vector<std::string> sale_keys;
  for (size_t i = 0; i < TOTAL; ++i) {
    const load::Kind& kind = load::kind_of(i);
    SCOPED_TRACE(kind.name + " #" + std::to_string(i));
    ASSERT_EQ(answers[i].wait_until(deadline), std::future_status::ready) << "a request was never answered";
    http::Answer answer = answers[i].get();
    EXPECT_TRUE(kind.statuses.contains(answer.status)) << answer.status << " " << answer.body;
    if (kind.name == "dropped read") {
      ++dropped_reads;
      if (answer.headers.find("X-VQ-Offline")) ++answered_offline;
    }
    // Forwarded (201) or captured (202), a sale goes to the backend under the web client's key.
    if (answer.status == 201 || answer.status == 202) sale_keys.push_back("sale-" + std::to_string(i));
  }
  EXPECT_EQ(answered_offline, dropped_reads) << "every dropped read is answered from the cache";

  // The loop sends what was captured; then each sale has reached the backend once.
  EXPECT_TRUE(test::wait_until([&] { return mix.pending_rows() == 0; }, 30s))
      << mix.pending_rows() << " pending";
  std::map<std::string, int> received;
  for (const test::Recorded& r : mix.backend.requests_to("/companies/7/invoices")) {
    ++received[r.header("Idempotency-Key").value_or("")];
  }
  for (const std::string& key : sale_keys) EXPECT_EQ(received[key], 1) << key;
  EXPECT_EQ(received["offline-seed"], 1);
  EXPECT_EQ(received.size(), sale_keys.size() + 1);
  EXPECT_TRUE(mix.loop_sleep.park()) << "the loop stopped passing";
}

}  // namespace

// Capturing one offline sale on a real encrypted file (WAL, synchronous FULL) in a busy shift:
// - against a bare single-row insert of the same queued body on the same connection, one fsync'd
//   commit: what the replay lookup, the guard's reads, the line completion with its stock write, the
//   stamp and the drawer add to the one commit that a queued row needs at the least;
// - with 100,000 rows of history in the outbox against an empty outbox: the capture must not grow
//   slower as the shop's history grows.
#include <stdexcept>

#include "common/crypto.h"
#include "offline/cache.h"
#include "offline/selling.h"
#include "offline/store.h"
#include "outbox_history.h"
#include "ratio.h"
#include "temp_store.h"

namespace {

using offline::Json;

const std::string SALE =
    R"({"expected_total_cents":4000,"lines":[{"item_id":"i1","quantity_milli":1000},)"
    R"({"item_id":"i2","quantity_milli":2000}],)"
    R"("payments":[{"amount_cents":1500,"method":"cash"},{"amount_cents":2500,"method":"card"}]})";

struct Fixture : bench::TempStore {
  explicit Fixture(int history) {
    offline::with_db(store, [&](offline::Database& conn) {
      bench::must(
          offline::cache_response(conn, "companies/7/settings", "7", R"({"offline_sales_enabled":true})"));
      bench::must(offline::cache_response(conn, "companies/7/cash-shifts/current", "7",
                                          R"({"expected_cents":0,"id":"s1"})"));
      bench::must(offline::kv_set(conn, "synced:7", std::to_string(offline::unix_now())));
      bench::must(offline::upsert_items(
          conn, "7",
          std::vector<Json>{Json::parse(R"({"id":"i1","name":"Pan","price_cents":1500,)"
                                        R"("tracks_inventory":true,"on_hand_milli":0})"),
                            Json::parse(R"({"id":"i2","name":"Leche","price_cents":1250})")}));
      bench::fill_outbox_history(conn, history);
    });
  }
};

Fixture& fixture(int history) {
  static Fixture empty(0);
  static Fixture full(bench::HISTORY_ROWS);
  return history == 0 ? empty : full;
}

// A busy shift: its cached drawer already lists this many movements, written by the store's own
// capture before this one.
constexpr int SHIFT_MOVEMENTS = 100;

Json busy_shift() {
  Json shift = Json::parse(R"({"expected_cents":0,"id":"s1","movements":[]})");
  for (int i = 0; i < SHIFT_MOVEMENTS; ++i) {
    shift["movements"].push_back(Json{{"amount_cents", 100},
                                      {"created_at", "2026-01-31T09:05:07Z"},
                                      {"created_by", nullptr},
                                      {"id", common::uuid_v4()},
                                      {"reason", "Ticket P-" + std::to_string(i)},
                                      {"reference_id", nullptr},
                                      {"reference_type", "invoice"},
                                      {"type", "sale"},
                                      {"void_reason", ""},
                                      {"voided_at", nullptr}});
  }
  return shift;
}

void capture(benchmark::State& state, int history) {
  auto& f = fixture(history);
  const Json shift = busy_shift();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    offline::record_shift_movement(f.store, "7", shift,
                                   {.type = "sale",
                                    .signed_amount = 100,
                                    .reason = "Ticket P-0",
                                    .ref = common::uuid_v4(),
                                    .created_at = "2026-01-31T09:05:07Z"});
    state.ResumeTiming();
    offline::Captured<Json> answer = offline::capture_offline_sale(
        f.store,
        {.company = "7", .user = "u1", .body = SALE, .idempotency_key = "bench-" + std::to_string(++n)});
    if (!answer) throw std::runtime_error(std::string(answer.error().message));
  }
}

void BM_CaptureOfflineSale(benchmark::State& state) {
  capture(state, 0);
}
BENCHMARK(BM_CaptureOfflineSale)->Unit(benchmark::kMicrosecond);

void BM_CaptureOfflineSaleHistory(benchmark::State& state) {
  capture(state, bench::HISTORY_ROWS);
}
BENCHMARK(BM_CaptureOfflineSaleHistory)->Unit(benchmark::kMicrosecond);

// The queued body as a capture writes it, inserted as one row and nothing else.
void BM_BareInsertSamePragmas(benchmark::State& state) {
  auto& f = fixture(0);
  Json body = Json::parse(SALE);
  offline::DbResult<offline::OfflineStamp> stamp = offline::stamp(f.store, "8", "s1");
  bench::must(stamp);
  body["offline"] = stamp->object;
  const std::string text = offline::compact(body);
  for (auto _ : state) {
    const std::string ref = common::uuid_v4();
    offline::with_db(f.store, [&](offline::Database& db) {
      if (!offline::insert_outbox(db, {.company = "8",
                                       .user_id = "u1",
                                       .kind = "invoice",
                                       .path = "companies/8/invoices",
                                       .body = text,
                                       .ref = ref,
                                       .seq = 1,
                                       .captured_at = "2026-01-31T09:05:07Z",
                                       .total_cents = 4000,
                                       .idempotency_key = ref})) {
        throw std::runtime_error(db.last_error().text());
      }
    });
  }
}
BENCHMARK(BM_BareInsertSamePragmas)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(argc, argv,
                                 {{"capture_offline_sale / bare fsync'd single-row insert",
                                   "BM_CaptureOfflineSale", "BM_BareInsertSamePragmas"},
                                  {"capture_offline_sale, 100,000 outbox rows / empty outbox",
                                   "BM_CaptureOfflineSaleHistory", "BM_CaptureOfflineSale", true}});
}

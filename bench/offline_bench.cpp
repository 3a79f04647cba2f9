// The offline store on a real encrypted file:
// - the items list search through offline::answer_get (a common word, a barcode) over 100,000
//   items of one company against the same statement run directly on the same connection: what
//   parsing the bodies and building the page add;
// - the same searches, warm, over 100,000 items whose ids come in random order (as a backend's text
//   ids do) against ids in the order of insertion: the page cache must hold the catalogue;
// - remember_answer of a 1,000-row list page against a bare transaction inserting the same rows:
//   what the checks, the parse, the compact bodies and the cache row add to one commit;
// - GET /api/desktop/offline/status through the router with 100,000 rows of history in the outbox
//   against an empty outbox: the counts must not grow with the history.
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "bench_app.h"
#include "catalogue.h"
#include "common/crypto.h"
#include "offline/cache.h"
#include "offline/reads.h"
#include "offline/store.h"
#include "outbox_history.h"
#include "ratio.h"
#include "temp_store.h"

namespace {

using offline::Json;

constexpr int ITEM_COUNT = 100000;

enum class Ids { InOrder, RandomOrder };

// The same item with an identifier that sorts as it was inserted, or a UUID.
Json item(int i, const std::string& company, Ids ids) {
  Json value = bench::catalogue_item(i, company);
  if (ids == Ids::RandomOrder) {
    value["id"] = common::uuid_v4();
  } else {
    std::ostringstream id;
    id << company << "-item-" << std::setw(6) << std::setfill('0') << i;
    value["id"] = id.str();
  }
  return value;
}

struct Fixture : bench::TempStore {
  explicit Fixture(Ids ids) {
    for (int start = 0; start < ITEM_COUNT; start += 5000) {
      std::vector<Json> chunk;
      for (int i = start; i < start + 5000; ++i) chunk.push_back(item(i, "7", ids));
      offline::with_db(
          store, [&](offline::Database& conn) { bench::must(offline::upsert_items(conn, "7", chunk)); });
    }
    Json page_rows = Json::array();
    for (int i = 0; i < 1000; ++i) page_rows.push_back(item(i, "8", ids));
    list_page = Json{{"data", page_rows}, {"page", 1}, {"page_size", 1000}, {"total", 1000}}.dump();
  }

  std::string list_page;
};

Fixture& fixture(Ids ids = Ids::InOrder) {
  static Fixture in_order(Ids::InOrder);
  static Fixture random_order(Ids::RandomOrder);
  return ids == Ids::InOrder ? in_order : random_order;
}

const std::vector<std::string> ITEMS = {"companies", "7", "items"};
constexpr const char* ITEMS_SEARCH =
    "SELECT body FROM items WHERE company = ?1 "
    "AND (?2 = '' OR lower(name) LIKE ?3 OR lower(barcode) LIKE ?3 OR number = ?4) "
    "AND (?5 = '' OR barcode = ?5) "
    "AND (?6 = '' OR category_id = ?6) "
    "AND (?7 = 0 OR active = 1) "
    "ORDER BY name COLLATE NOCASE LIMIT ?8";

// Warm: one search before the measure, so that what stays cached is measured, not the first read.
void answer_get(benchmark::State& state, const std::string& query, Ids ids = Ids::InOrder) {
  auto& f = fixture(ids);
  std::optional<Json> warm = offline::answer_get(f.store, ITEMS, query);
  size_t rows = 0;
  for (auto _ : state) {
    std::optional<Json> page = offline::answer_get(f.store, ITEMS, query);
    rows = (*page)["data"].size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The same statement and parameters as the search, reading each body as text.
void direct_sql(benchmark::State& state, std::string_view search, std::string_view barcode) {
  auto& f = fixture();
  const std::string pattern = "%" + std::string(search) + "%";
  size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    offline::with_db(f.store, [&](offline::Database& db) {
      auto statement =
          db.query(ITEMS_SEARCH, {"7", search, pattern, int64_t{-1}, barcode, "", int64_t{0}, int64_t{60}});
      while (statement->step() == offline::Statement::Step::Row) {
        std::string body(*statement->text(0));
        benchmark::DoNotOptimize(body);
        ++rows;
      }
    });
  }
  state.counters["rows"] = static_cast<double>(rows);
}

const std::string COMMON_WORD = "?search=pan";
const std::string BARCODE = "?barcode=" + bench::barcode_of(54321);

void BM_AnswerGetCommonWord(benchmark::State& state) {
  answer_get(state, COMMON_WORD);
}
BENCHMARK(BM_AnswerGetCommonWord)->Unit(benchmark::kMillisecond);

void BM_SqlCommonWord(benchmark::State& state) {
  direct_sql(state, "pan", "");
}
BENCHMARK(BM_SqlCommonWord)->Unit(benchmark::kMillisecond);

void BM_AnswerGetCommonWordRandomOrder(benchmark::State& state) {
  answer_get(state, COMMON_WORD, Ids::RandomOrder);
}
BENCHMARK(BM_AnswerGetCommonWordRandomOrder)->Unit(benchmark::kMillisecond);

void BM_AnswerGetBarcode(benchmark::State& state) {
  answer_get(state, BARCODE);
}
BENCHMARK(BM_AnswerGetBarcode)->Unit(benchmark::kMillisecond);

void BM_SqlBarcode(benchmark::State& state) {
  direct_sql(state, "", bench::barcode_of(54321));
}
BENCHMARK(BM_SqlBarcode)->Unit(benchmark::kMillisecond);

void BM_AnswerGetBarcodeRandomOrder(benchmark::State& state) {
  answer_get(state, BARCODE, Ids::RandomOrder);
}
BENCHMARK(BM_AnswerGetBarcodeRandomOrder)->Unit(benchmark::kMillisecond);

void BM_RememberListPage(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::string> segments = {"companies", "8", "items"};
  for (auto _ : state)
    offline::remember_answer(f.store, "8", segments, "companies/8/items?page=1", f.list_page);
}
BENCHMARK(BM_RememberListPage)->Unit(benchmark::kMillisecond);

// One transaction inserting the same 1,000 rows with their columns already at hand.
void BM_BareTransactionSameRows(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<bench::ItemRow> rows = bench::item_rows(Json::parse(f.list_page)["data"]);
  if (rows.size() != 1000) throw std::runtime_error("the page has no 1,000 rows");
  for (auto _ : state) {
    offline::with_db(f.store, [&](offline::Database& db) { bench::bare_insert(db, "8", rows); });
  }
}
BENCHMARK(BM_BareTransactionSameRows)->Unit(benchmark::kMillisecond);

// The whole program's router with a signed-in user and an offline store holding `history` rows.
struct StatusFixture {
  explicit StatusFixture(int history) {
    folder.open_into(app.server->offline);
    offline::with_db(app.server->offline,
                     [&](offline::Database& db) { bench::fill_outbox_history(db, history); });
    // The payload {"sub":"u1"}.
    app.server->session.set(server::Tokens{"a.eyJzdWIiOiJ1MSJ9.s", "r",
                                           static_cast<uint64_t>(offline::unix_now()) + 86400, false});
  }
  ~StatusFixture() { app.server->offline.db.lock()->reset(); }

  bench::TempFolder folder;
  bench::BenchApp app;
};

void status(benchmark::State& state, int history) {
  static StatusFixture empty(0);
  static StatusFixture full(bench::HISTORY_ROWS);
  bench::BenchApp& app = (history == 0 ? empty : full).app;
  for (auto _ : state) {
    http::Answer answer =
        app.route(http::Request{"GET", "vq://localhost/api/desktop/offline/status", {}, {}});
    if (answer.status != 200) throw std::runtime_error("status " + std::to_string(answer.status));
    benchmark::DoNotOptimize(answer);
  }
}

void BM_StatusRoute(benchmark::State& state) {
  status(state, 0);
}
BENCHMARK(BM_StatusRoute)->Unit(benchmark::kMillisecond);

void BM_StatusRouteHistory(benchmark::State& state) {
  status(state, bench::HISTORY_ROWS);
}
BENCHMARK(BM_StatusRouteHistory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(
      argc, argv,
      {{"answer_get(items, common word) / same SQL", "BM_AnswerGetCommonWord", "BM_SqlCommonWord"},
       {"answer_get(items, barcode) / same SQL", "BM_AnswerGetBarcode", "BM_SqlBarcode"},
       {"item search, ids in random order / in order, warm", "BM_AnswerGetCommonWordRandomOrder",
        "BM_AnswerGetCommonWord", true},
       {"barcode lookup, ids in random order / in order, warm", "BM_AnswerGetBarcodeRandomOrder",
        "BM_AnswerGetBarcode", true},
       {"remember_answer(1,000-row page) / bare transaction", "BM_RememberListPage",
        "BM_BareTransactionSameRows"},
       {"GET offline/status, 100,000 outbox rows / empty outbox", "BM_StatusRouteHistory", "BM_StatusRoute",
        true}});
}

// The offline store on a real encrypted file with 100,000 items of one company:
// - the items list search through offline::answer_get (a common word, a barcode) against the same
//   statement run directly on the same connection: what parsing the bodies and building the page add;
// - remember_answer of a 1,000-row list page against a bare transaction inserting the same rows:
//   what the checks, the parse, the compact bodies and the cache row add to one commit.
#include <stdexcept>

#include "offline/cache.h"
#include "offline/reads.h"
#include "offline/store.h"
#include "catalogue.h"
#include "ratio.h"
#include "temp_store.h"

namespace {

using offline::Json;

constexpr int ITEM_COUNT = 100000;

Json item(int i, const std::string& company) {
  return bench::catalogue_item(i, company);
}

struct Fixture : bench::TempStore {
  Fixture() {
    for (int start = 0; start < ITEM_COUNT; start += 5000) {
      std::vector<Json> chunk;
      for (int i = start; i < start + 5000; ++i) chunk.push_back(item(i, "7"));
      offline::with_db(store, [&](offline::Database& conn) { offline::upsert_items(conn, "7", chunk); });
    }
    Json page_rows = Json::array();
    for (int i = 0; i < 1000; ++i) page_rows.push_back(item(i, "8"));
    list_page = Json{{"data", page_rows}, {"page", 1}, {"page_size", 1000}, {"total", 1000}}.dump();
  }

  std::string list_page;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const std::vector<std::string> ITEMS = {"companies", "7", "items"};
constexpr const char* ITEMS_SEARCH =
    "SELECT body FROM items WHERE company = ?1 "
    "AND (?2 = '' OR lower(name) LIKE ?3 OR lower(barcode) LIKE ?3 OR number = ?4) "
    "AND (?5 = '' OR barcode = ?5) "
    "AND (?6 = '' OR category_id = ?6) "
    "AND (?7 = 0 OR active = 1) "
    "ORDER BY name COLLATE NOCASE LIMIT ?8";

void answer_get(benchmark::State& state, const std::string& query) {
  auto& f = fixture();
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

void BM_AnswerGetCommonWord(benchmark::State& state) {
  answer_get(state, "?search=pan");
}
BENCHMARK(BM_AnswerGetCommonWord)->Unit(benchmark::kMillisecond);

void BM_SqlCommonWord(benchmark::State& state) {
  direct_sql(state, "pan", "");
}
BENCHMARK(BM_SqlCommonWord)->Unit(benchmark::kMillisecond);

void BM_AnswerGetBarcode(benchmark::State& state) {
  answer_get(state, "?barcode=" + bench::barcode_of(54321));
}
BENCHMARK(BM_AnswerGetBarcode)->Unit(benchmark::kMillisecond);

void BM_SqlBarcode(benchmark::State& state) {
  direct_sql(state, "", bench::barcode_of(54321));
}
BENCHMARK(BM_SqlBarcode)->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(
      argc, argv,
      {{"answer_get(items, common word) / same SQL", "BM_AnswerGetCommonWord", "BM_SqlCommonWord"},
       {"answer_get(items, barcode) / same SQL", "BM_AnswerGetBarcode", "BM_SqlBarcode"},
       {"remember_answer(1,000-row page) / bare transaction", "BM_RememberListPage",
        "BM_BareTransactionSameRows"}});
}

// A catalogue pull of 100,000 items in pages of 1,000 from a fake backend on loopback into the
// real encrypted store, against bare batch inserts of the same rows (one transaction a page) on the
// same connection: what the requests, the parsing and the page handling add to the writes.
#include <stdexcept>

#include "catalogue.h"
#include "offline/cache.h"
#include "offline/sync.h"
#include "ratio.h"
#include "support/fake_backend.h"
#include "support/run_sync.h"
#include "support/test_app.h"

namespace {

using offline::Json;

constexpr int PAGES = 100;
constexpr int PAGE_SIZE = 1000;

struct Fixture {
  Fixture() : backend({.record = false}), app({.backend_base = backend.base_url()}) {
    app.open_offline_store();
    app.server->session.set(server::Tokens{"a.eyJzdWIiOiJ1MSJ9.s", "r",
                                           static_cast<uint64_t>(offline::unix_now()) + 86400, false});
    for (int page = 0; page < PAGES; ++page) {
      Json items = Json::array();
      for (int i = page * PAGE_SIZE; i < (page + 1) * PAGE_SIZE; ++i)
        items.push_back(bench::catalogue_item(i, "7"));
      Json answer = {{"items", items}, {"clients", Json::array()}};
      if (page + 1 < PAGES) {
        answer["next_page"] = std::to_string(page + 1);
      } else {
        answer["cursor"] = "c-end";
        answer["as_of"] = "2026-01-31T09:00:00Z";
      }
      pages.push_back(answer.dump());
      rows.push_back(std::move(items));
    }
    backend.on("GET", "/companies/7/sync", [this](const test::Recorded& r) {
      size_t at = r.query.find("page=");
      int page = at == std::string::npos ? 0 : std::stoi(r.query.substr(at + 5));
      return test::Reply::text(200, pages.at(static_cast<size_t>(page)), "application/json");
    });
  }

  test::FakeBackend backend;
  test::TestApp app;
  std::vector<std::string> pages;  // the answers' texts
  std::vector<Json> rows;          // each page's items
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PullCatalogue(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    bool pulled = test::run_sync(f.app.runtime->executor(), offline::sync::pull_catalogue(*f.app.server, "7"),
                                 std::chrono::minutes(5));
    if (!pulled) state.SkipWithError("the pull failed");
  }
  state.counters["items"] = PAGES * PAGE_SIZE;
}
BENCHMARK(BM_PullCatalogue)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same rows, already taken apart, inserted page by page.
void BM_BareBatchInserts(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::vector<bench::ItemRow>> pages;
  for (const Json& items : f.rows) pages.push_back(bench::item_rows(items));
  for (auto _ : state) {
    for (const std::vector<bench::ItemRow>& page : pages) {
      offline::with_db(f.app.server->offline,
                       [&](offline::Database& db) { bench::bare_insert(db, "7", page); });
    }
  }
  state.counters["items"] = PAGES * PAGE_SIZE;
}
BENCHMARK(BM_BareBatchInserts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return bench::main_with_ratios(argc, argv,
                                 {{"pull_catalogue(100 pages of 1,000) / bare batch inserts",
                                   "BM_PullCatalogue/iterations:5", "BM_BareBatchInserts/iterations:5"}});
}

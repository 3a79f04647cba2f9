// The query of an offline list read: its parameters, the limit and the search text as the local
// tables of items and clients take them, on a real offline database with a few rows.
#include <array>

#include "common/percent.h"
#include "fuzz_support.h"
#include "offline/cache.h"
#include "offline/reads.h"

namespace {

// The store and its rows are built on the first call and shared by all later inputs, since both
// are function-local statics. The second one exists only so that its initializer writes the rows
// once; the rows must go in before the store is handed out.
fuzz::TempStore& filled_store() {
  static fuzz::TempStore temp;
  static const bool filled = [] {
    offline::with_db(temp.store, [](offline::Database& db) {
      // The names and barcodes hold % and _, which are wildcards in an SQL LIKE, letters outside
      // ASCII and a no-break space.
      const std::array<offline::Json, 3> items{
          offline::Json{{"id", "i1"},
                        {"name", "Pan de agua"},
                        {"barcode", "750100"},
                        {"number", 1},
                        {"category_id", "c1"},
                        {"active", true}},
          offline::Json{
              {"id", "i2"}, {"name", "ÑAME 100%"}, {"barcode", "750_2"}, {"number", 2}, {"active", false}},
          offline::Json{{"id", "i3"}, {"name", "Café\u00a0molido"}, {"number", 3}, {"active", true}}};
      const std::array<offline::Json, 2> clients{
          offline::Json{{"id", "k1"}, {"name", "María Pérez"}, {"document", "001-0000001-1"}, {"number", 7}},
          offline::Json{
              {"id", "k2"}, {"name", "Colmado O'Neil"}, {"document", "130-12345-6"}, {"number", 8}}};
      fuzz::require(static_cast<bool>(offline::upsert_items(db, "7", items)), "the set-up is written");
      fuzz::require(static_cast<bool>(offline::upsert_clients(db, "7", clients)), "the set-up is written");
    });
    return true;
  }();
  (void)filled;
  return temp;
}

// The limit is only the expected bound: answer_get sees the query alone and works out its own.
void check_page(offline::Store& store, const std::string& area, std::string_view query, int64_t limit) {
  const std::array<std::string, 3> segments{"companies", "7", area};
  std::optional<offline::Json> page = offline::answer_get(store, segments, query);
  fuzz::require(page && page->is_object(), "a list read is always answered with a page");
  // A page without this key gives null here, which the array check then refuses.
  const offline::Json& data = (*page)["data"];
  fuzz::require(data.is_array() && static_cast<int64_t>(data.size()) <= limit, "the page keeps the limit");
  (void)page->dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string query(fuzz::text(data, size));

  const std::string search = offline::query_param(query, "search");
  fuzz::require(common::is_valid_utf8(search), "a parameter is UTF-8 text");
  const std::string trimmed = offline::trim_unicode(search);
  // A search of blanks alone may trim to empty text, which find reports at position 0, so the
  // check holds there too.
  fuzz::require(search.find(trimmed) != std::string::npos, "trimming only takes from the ends");
  // This takes the raw query, not the decoded search, so bytes that are not UTF-8 reach the
  // lowercasing.
  fuzz::require(common::is_valid_utf8(offline::unicode_lowercase(query)), "lower case of any bytes is UTF-8");

  // Each list has its own second argument, 30 for clients and 60 for items, and check_page must
  // get the matching result.
  const int64_t clients_limit = offline::read_limit(query, 30);
  const int64_t items_limit = offline::read_limit(query, 60);
  fuzz::require(clients_limit >= 1 && clients_limit <= 500 && items_limit >= 1 && items_limit <= 500,
                "the limit stays within 1 to 500");

  offline::Store& store = filled_store().store;
  check_page(store, "items", query, items_limit);
  check_page(store, "clients", query, clients_limit);
  return 0;
}

/*
 * Builds catalogue items as JSON, splits them into plain columns and writes those columns to the
 * items table. The fields of an item depend only on its number and company, so repeated runs work
 * on the same data. Items go as a JSON array through item_rows, and the rows then go to
 * bare_insert, which leaves the JSON work out of the write.
 */
#pragma once
// Catalogue items as the backend sends them, numbered, for the offline benchmarks.
#include <stdexcept>
#include <string>
#include <vector>

#include "offline/database.h"
#include "offline/json.h"

namespace bench {

// Pads the number to ten digits after the prefix: 54321 gives 7790000054321. The number must not
// be negative; the largest 32-bit int has exactly ten digits, so the padding length cannot
// underflow.
inline std::string barcode_of(int i) {
  std::string digits = std::to_string(i);
  return "779" + std::string(10 - digits.size(), '0') + digits;
}

inline offline::Json catalogue_item(int i, const std::string& company) {
  static const char* const WORDS[] = {"pan",  "leche",  "arroz",  "queso",  "jugo",
                                      "cafe", "azucar", "aceite", "harina", "sal"};
  // For 1234 the name is "jugo marca 70 1234", the category cat-34 and the price 1334. The full
  // number at the end keeps names distinct.
  return offline::Json{
      {"id", company + "-item-" + std::to_string(i)},
      {"name", std::string(WORDS[i % 10]) + " marca " + std::to_string(i % 97) + " " + std::to_string(i)},
      {"barcode", barcode_of(i)},
      {"number", i},
      {"category_id", "cat-" + std::to_string(i % 40)},
      {"is_active", i % 13 != 0},
      {"price_cents", 100 + i % 5000},
      {"tracks_inventory", true},
      {"on_hand_milli", 1000 * (i % 50)}};
}

// An item's columns, taken apart before the measurement.
struct ItemRow {
  std::string id, name, barcode, category, body;
  int64_t number, active;
};

inline std::vector<ItemRow> item_rows(const offline::Json& items) {
  std::vector<ItemRow> rows;
  for (const offline::Json& item : items) {
    // The values follow the field order of ItemRow, with the whole item serialised as the body.
    rows.push_back({item["id"], item["name"], item["barcode"], item["category_id"], item.dump(),
                    item["number"], item["is_active"].get<bool>() ? 1 : 0});
  }
  return rows;
}

// The rows inserted in one transaction with one prepared statement: the least a write of them costs.
inline void bare_insert(offline::Database& db, const std::string& company, const std::vector<ItemRow>& rows) {
  offline::DbResult<void> committed = offline::in_transaction(db, [&] {
    auto insert = db.prepare(
        "INSERT OR REPLACE INTO items (company, id, name, barcode, number, category_id, active, body) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert) throw std::runtime_error(insert.error().text());
    for (const ItemRow& r : rows) {
      // Follows the placeholders, where the number comes before the category, unlike in ItemRow.
      if (!insert->bind_all({company, r.id, r.name, r.barcode, r.number, r.category, r.active, r.body}) ||
          insert->step() != offline::Statement::Step::Done) {
        throw std::runtime_error(db.last_error().text());
      }
      // Makes the statement ready to be bound and run for the next row.
      insert->reset();
    }
  });
  if (!committed) throw std::runtime_error(committed.error().text());
}

}  // namespace bench

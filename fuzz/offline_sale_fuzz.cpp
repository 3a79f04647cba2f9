// A sale body captured while the backend cannot be reached, on a real offline database of a
// company that may sell offline: an accepted sale is queued exactly once with its stamp, a repeat
// with the same key gets the first answer and queues nothing, and a refused one queues nothing.
//
// Input: a first line "key:TEXT" sets the Idempotency-Key; the rest is the body. The key is handed
// over as the proxy hands it: header text, else none.
#include <algorithm>
#include <array>

#include "common/text.h"
#include "fuzz_support.h"
#include "offline/cache.h"
#include "offline/outbox.h"
#include "offline/selling.h"

namespace {

using offline::Json;

constexpr std::string_view COMPANY = "7";

int64_t outbox_rows(offline::Store& store) {
  return offline::with_db(store,
                          [](offline::Database& db) -> int64_t {
                            auto statement = db.query("SELECT count(*) FROM outbox", {});
                            if (!statement || statement->step() != offline::Statement::Step::Row) return -1;
                            return statement->integer(0);
                          })
      .value_or(-1);
}

// Every run starts from the same company: selling offline on, a fresh catalogue, an open shift,
// two items and an empty outbox.
void reset(offline::Store& store) {
  offline::with_db(store, [](offline::Database& db) {
    (void)db.run("DELETE FROM outbox", {});
    fuzz::require(static_cast<bool>(offline::cache_response(db, "companies/7/settings", COMPANY,
                                                            R"({"offline_sales_enabled":true})")),
                  "the set-up is written");
    fuzz::require(static_cast<bool>(offline::cache_response(db, "companies/7/cash-shifts/current", COMPANY,
                                                            R"({"expected_cents":1000,"id":"s1"})")),
                  "the set-up is written");
    fuzz::require(static_cast<bool>(offline::kv_set(db, "synced:7", std::to_string(offline::unix_now()))),
                  "the set-up is written");
    const std::array<Json, 2> items{Json{{"id", "i1"},
                                         {"name", "Pan"},
                                         {"price_cents", 2500},
                                         {"tracks_inventory", true},
                                         {"on_hand_milli", 1000}},
                                    Json{{"id", "i2"}, {"name", "Bolsa"}, {"price_cents", 10}}};
    fuzz::require(static_cast<bool>(offline::upsert_items(db, COMPANY, items)), "the set-up is written");
  });
}

bool is_refusal(std::string_view message) {
  const std::array<std::string_view, 4> known{offline::CASH_SALE_ONLY, offline::SELLING_OFFLINE_OFF,
                                              offline::CATALOGUE_TOO_OLD, offline::NO_OPEN_REGISTER};
  return std::find(known.begin(), known.end(), message) != known.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TempStore temp;
  offline::Store& store = temp.store;
  reset(store);

  std::string_view body = fuzz::text(data, size);
  std::string key;
  if (body.starts_with("key:")) {
    size_t end = body.find('\n');
    key = std::string(body.substr(4, end == std::string_view::npos ? std::string_view::npos : end - 4));
    if (!common::is_header_text(key)) key.clear();
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
  }

  const int64_t before = outbox_rows(store);
  offline::Captured<Json> answer = offline::capture_offline_sale(
      store, {.company = COMPANY, .user = "u1", .body = body, .idempotency_key = key});
  const int64_t after = outbox_rows(store);
  if (!answer) {
    fuzz::require(is_refusal(answer.error().message), "a refusal carries one of the rules' messages");
    fuzz::require(after == before, "a refused sale queues nothing");
    return 0;
  }
  fuzz::require(after == before + 1, "an accepted sale is queued once");
  const Json& provisional = (*answer)["provisional"];
  fuzz::require(provisional.is_object() && provisional["ticket"].is_string() &&
                    provisional["ticket"].get<std::string>().starts_with("P-"),
                "the answer carries a provisional ticket");

  std::vector<offline::OutboxRow> rows = offline::with_db(store, [](offline::Database& db) {
                                           return offline::query_outbox(db, offline::select_outbox(""), {});
                                         }).value_or(std::vector<offline::OutboxRow>{});
  fuzz::require(rows.size() == 1, "the queued row reads back");
  const offline::OutboxRow& row = rows[0];
  fuzz::require(row.ref == provisional["ref"].get<std::string>(), "the row is the answered sale");
  fuzz::require(row.path == "companies/7/invoices" && row.kind == "invoice", "the row goes to the invoices");
  Json queued = Json::parse(row.body, nullptr, false);
  fuzz::require(queued.is_object() && queued["offline"].is_object() && queued["offline"]["ref"] == row.ref,
                "the queued body carries its stamp");

  if (!key.empty()) {
    offline::Captured<Json> again = offline::capture_offline_sale(
        store, {.company = COMPANY, .user = "u1", .body = body, .idempotency_key = key});
    fuzz::require(again && *again == *answer, "a repeat with the same key gets the first answer");
    fuzz::require(outbox_rows(store) == after, "a repeat queues nothing");
  }
  return 0;
}

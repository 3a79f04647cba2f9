#include "offline/cache.h"

#include <limits>

#include "common/percent.h"

namespace offline {

namespace {

constexpr int64_t COMPANY_WRITE_INTERVAL = 60;

// 0 only for the JSON false: an absent, null or non-boolean "is_active" counts as active.
int64_t active_flag(const Json& value) {
  if (!value.is_object()) return 1;
  auto member = value.find("is_active");
  return member != value.end() && member->is_boolean() && !member->get<bool>() ? 0 : 1;
}

// The default is opposite to that of active_flag: only JSON true gives 1, while an absent, null or
// differently typed member gives 0.
int64_t final_flag(const Json& value) {
  if (!value.is_object()) return 0;
  auto member = value.find("is_final_consumer");
  return member != value.end() && member->is_boolean() && member->get<bool>() ? 1 : 0;
}

// The rows of a list answer: the elements of its "data" when it is an array.
std::span<const Json> list_rows(const Json& answer) {
  if (!answer.is_object()) return {};
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) return {};
  // The span points into the answer, which must outlive it.
  return data->get_ref<const Json::array_t&>();
}

// One row per value in one transaction; `bind` binds a value's columns. A row that cannot be bound
// or written is skipped and the next is tried.
template <class Bind>
DbResult<void> upsert_rows(Database& db, std::string_view sql, std::span<const Json> values, Bind bind) {
  DbResult<void> prepared;
  DbResult<void> committed = in_transaction(db, [&] {
    DbResult<Statement> insert = db.prepare(sql);
    if (!insert) {
      prepared = tl::unexpected(insert.error());
      return;
    }
    for (const Json& value : values) {
      if (bind(*insert, value)) (void)insert->step();
      insert->reset();
    }
  });
  return prepared ? committed : prepared;
}

// The local copy only mirrors the backend: a write that fails leaves the copy as it was, and the
// answer reaches the web client all the same.
void ignore_cache_failure(const DbResult<void>&) {}

}  // namespace

void touch_company(Store& store, std::string_view company) {
  const int64_t now = unix_now();
  bool write = store.company_seen.with([&](std::map<std::string, int64_t>& seen) {
    auto found = seen.find(std::string(company));
    if (found != seen.end() && now - found->second < COMPANY_WRITE_INTERVAL) return false;
    seen[std::string(company)] = now;
    return true;
  });
  if (!write) return;
  const std::string key = "company:" + std::string(company);
  // A lost entry is written again at the company's next use a minute on.
  with_db(store, [&](Database& db) { (void)kv_set(db, key, std::to_string(now)); });
}

void remember_answer(Store& store, std::string_view company, std::span<const std::string> segments,
                     std::string_view url, std::string_view body) {
  if (body.size() > MAX_CACHED_BODY) return;
  if (!common::is_valid_utf8(body)) return;
  std::optional<Json> answer = parse_json(body);
  if (!answer) return;
  const bool is_list = segments.size() == 3 && segments[0] == "companies";
  with_db(store, [&](Database& db) {
    ignore_cache_failure(cache_response(db, url, company, body));
    if (!is_list) return;
    if (segments[2] == "clients") ignore_cache_failure(upsert_clients(db, company, list_rows(*answer)));
    if (segments[2] == "items") ignore_cache_failure(upsert_items(db, company, list_rows(*answer)));
  });
}

void remember_no_content(Store& store, std::string_view url, std::string_view company) {
  with_db(store, [&](Database& db) { ignore_cache_failure(cache_response(db, url, company, "null")); });
}

DbResult<void> upsert_items(Database& db, std::string_view company, std::span<const Json> values) {
  return upsert_rows(
      db,
      "INSERT INTO items (company, id, name, barcode, number, category_id, active, body) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(company, id) DO UPDATE SET name = excluded.name, barcode = excluded.barcode, "
      "number = excluded.number, "
      "category_id = excluded.category_id, active = excluded.active, body = excluded.body",
      values, [&](Statement& insert, const Json& item) {
        return insert.bind_all({company, text_field(item, "id"), text_field(item, "name"),
                                text_field(item, "barcode"), number_field(item),
                                text_field(item, "category_id"), active_flag(item), compact(item)});
      });
}

DbResult<void> upsert_clients(Database& db, std::string_view company, std::span<const Json> values) {
  return upsert_rows(
      db,
      "INSERT INTO clients (company, id, name, document, number, final, active, body) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(company, id) DO UPDATE SET name = excluded.name, document = excluded.document, "
      "number = excluded.number, "
      "final = excluded.final, active = excluded.active, body = excluded.body",
      values, [&](Statement& insert, const Json& client) {
        // Name, commercial name and display name, so that one pattern finds any of them.
        const std::string name = text_field(client, "name") + " " + text_field(client, "commercial_name") +
                                 " " + text_field(client, "display_name");
        return insert.bind_all({company, text_field(client, "id"), name,
                                text_field(client, "document_number"), number_field(client),
                                final_flag(client), active_flag(client), compact(client)});
      });
}

void reset_for_sign_out(Store& store) {
  with_db(store, [](Database& db) {
    // Each statement commits on its own; the batch stops at a failing one.
    (void)db.exec(
        "DELETE FROM items; DELETE FROM clients; DELETE FROM cache; "
        "DELETE FROM kv WHERE key LIKE 'cursor:%' OR key LIKE 'synced:%' OR key LIKE 'company:%';");
  });
}

std::string text_field(const Json& value, std::string_view name) {
  if (!value.is_object()) return {};
  auto member = value.find(name);
  if (member == value.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

int64_t number_field(const Json& value) {
  if (!value.is_object()) return 0;
  auto member = value.find("number");
  if (member == value.end()) return 0;
  // The unsigned test comes first because the library also counts unsigned values as integers, and
  // reading a large one as signed would change it: 9223372036854775808 gives 0 here, while -5
  // takes the signed branch below.
  if (member->is_number_unsigned()) {
    auto number = member->get<uint64_t>();
    return number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(number)
                                                                                : 0;
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  return 0;
}

}  // namespace offline

#pragma once
// The offline store: the encrypted database (absent when it could not be opened), the companies
// used recently, the synchronisation lock, the online flag, the outbox flush lock and the cash
// drawer that a capture wrote last.
//
// Locking rule: the db mutex is held only for a group of synchronous statements, never across a
// wait and never together with another lock (company_seen is released before db is taken).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/async.h"
#include "common/locked.h"
#include "offline/clock.h"
#include "offline/database.h"
#include "offline/drawer.h"
#include "offline/json.h"

namespace offline {

struct Store {
  explicit Store(asio::any_io_executor executor);
  ~Store();

  common::Locked<std::unique_ptr<Database>> db;
  // company id -> unix seconds of its last recorded use
  common::Locked<std::map<std::string, int64_t>> company_seen;
  common::AsyncMutex sync_lock;
  std::atomic<bool> online{true};
  // Held by an outbox flush while it sends: the synchronisation pass and the cash-shift close
  // guard may both flush, and a row must never be on the wire twice at the same moment.
  common::AsyncMutex flush_lock;
  // The current cash shift that a capture wrote last (offline/drawer.h); used and replaced only
  // while the db mutex is held.
  std::optional<WrittenShift> last_drawer;
};

// Places an opened connection into the store (the setup step, once).
void attach_database(Store& store, Database db);

// Runs `f` with the open connection while holding the db mutex. For a result-giving `f`: its
// result, or none when no database is open. For a void `f`: whether it ran.
template <class F>
auto with_db(Store& store, F&& f) {
  using R = std::invoke_result_t<F, Database&>;
  auto db = store.db.lock();
  if constexpr (std::is_void_v<R>) {
    if (*db) std::forward<F>(f)(**db);
    return static_cast<bool>(*db);
  } else {
    if (!*db) return std::optional<R>();
    return std::optional<R>(std::forward<F>(f)(**db));
  }
}

// Opens "offline.db" with the raw 256-bit key given as 64 hexadecimal characters: key, WAL,
// synchronous FULL, schema. A file that is not a database, or has another key, fails with primary
// result code 26.
DbResult<Database> open_offline_db(const std::filesystem::path& path, std::string_view key_hex);
DbResult<void> set_synchronous_full(Database& db);

std::optional<std::string> kv_get(Database& db, std::string_view key);
DbResult<void> kv_set(Database& db, std::string_view key, std::string_view value);

std::optional<std::string> cache_get(Database& db, std::string_view url);
// A later write replaces body and saved_at and keeps the company of the first write.
DbResult<void> cache_response(Database& db, std::string_view url, std::string_view company,
                              std::string_view body);

struct CachedJson {
  bool store_available = false;
  std::optional<Json> value;  // none: no row, or a body that is not JSON; JSON null is a value
};
CachedJson cached_json(Store& store, std::string_view url);

// The next row's first column as text, skipping rows where it is NULL or unreadable; none when the
// rows end or a step fails.
std::optional<std::string> next_text_row(Statement& statement);

// The text member "id" of an object.
std::optional<std::string> id_of(const Json& value);

// A signed 64-bit decimal integer with an optional leading "+" or "-" and nothing around it.
std::optional<int64_t> parse_int64(std::string_view text);

}  // namespace offline

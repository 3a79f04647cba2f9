#include "offline/store.h"

#include <sodium.h>

#include <charconv>

namespace offline {

namespace {

constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cache (url TEXT PRIMARY KEY, company TEXT NOT NULL, body TEXT NOT NULL,"
    " saved_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items (company TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL,"
    " barcode TEXT NOT NULL, number INTEGER NOT NULL, category_id TEXT NOT NULL, active INTEGER NOT NULL,"
    " body TEXT NOT NULL, PRIMARY KEY (company, id));"
    "CREATE TABLE IF NOT EXISTS clients (company TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL,"
    " document TEXT NOT NULL, number INTEGER NOT NULL, final INTEGER NOT NULL, active INTEGER NOT NULL,"
    " body TEXT NOT NULL, PRIMARY KEY (company, id));"
    "CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, company TEXT NOT NULL,"
    " user_id TEXT NOT NULL, kind TEXT NOT NULL, path TEXT NOT NULL, body TEXT NOT NULL,"
    " ref TEXT NOT NULL UNIQUE, seq INTEGER NOT NULL, captured_at TEXT NOT NULL,"
    " status TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0,"
    " last_error TEXT NOT NULL DEFAULT '', answer TEXT NOT NULL DEFAULT '',"
    " total_cents INTEGER NOT NULL DEFAULT 0, idempotency_key TEXT NOT NULL DEFAULT '',"
    " created_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS outbox_pending ON outbox (company, status, id);"
    // Rows are never deleted: the replay lookup of a capture, the status counts and the pending
    // read must not read the whole history. The counts find every column they test in the index.
    "CREATE INDEX IF NOT EXISTS outbox_key ON outbox (company, idempotency_key);"
    "CREATE INDEX IF NOT EXISTS outbox_status_user ON outbox (status, user_id, company);"
    // The item search walks the catalogue in name order here, testing every column it filters on,
    // and reads only the bodies it keeps: whatever order the identifiers came in.
    "CREATE INDEX IF NOT EXISTS items_search ON items (company, name COLLATE NOCASE, barcode, number, "
    "category_id, active);";

// In KiB: a catalogue of 100,000 items stays in memory, so that a search whose rows come in an
// order other than the file's does not decrypt the same pages again for every row.
constexpr std::string_view PAGE_CACHE = "PRAGMA cache_size = -65536";

// A pragma's text literal: quoted, with every single quote inside doubled.
std::string sql_text_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// Runs a pragma as a query and steps through its rows; `need_row` makes a pragma without a row an
// error.
DbResult<void> run_pragma(Database& db, std::string_view sql, bool need_row) {
  VENTARO_TRY_ASSIGN(Statement statement, db.prepare(sql));
  bool had_row = false;
  while (true) {
    Statement::Step step = statement.step();
    if (step == Statement::Step::Error) return tl::unexpected(db.last_error());
    if (step == Statement::Step::Done) break;
    had_row = true;
  }
  if (need_row && !had_row) return tl::unexpected(DbError{1, "the pragma gave no row"});
  return {};
}

DbResult<void> set_key(Database& db, std::string_view key_hex) {
  std::string raw_key = "x'";
  raw_key.append(key_hex);
  raw_key.push_back('\'');
  std::string sql = "PRAGMA key = " + sql_text_literal(raw_key);
  DbResult<void> done = run_pragma(db, sql, false);
  sodium_memzero(raw_key.data(), raw_key.size());
  sodium_memzero(sql.data(), sql.size());
  return done;
}

}  // namespace

// The first lock gets a copy and the last one takes the original. sync_lock is declared before
// flush_lock in Store and so is initialised first; moving at the first use would leave flush_lock
// a moved-from executor.
Store::Store(asio::any_io_executor executor) : sync_lock(executor), flush_lock(std::move(executor)) {}
Store::~Store() = default;

void attach_database(Store& store, Database db) {
  *store.db.lock() = std::make_unique<Database>(std::move(db));
}

DbResult<Database> open_offline_db(const std::filesystem::path& path, std::string_view key_hex) {
  DbResult<Database> db = Database::open(path);
  if (!db) return db;
  VENTARO_TRY(set_key(*db, key_hex));
  // Before anything reads the file: SQLCipher would otherwise write its decryption failures to stderr.
  VENTARO_TRY(run_pragma(*db, "PRAGMA cipher_log_level = NONE", false));
  // The webview's engine loads the system's plain SQLite into the same process. Should its symbols
  // ever win over SQLCipher's, the key pragma would be ignored and the file written in the clear:
  // refuse to open rather than store sales unencrypted.
  if (!db->query_text("PRAGMA cipher_version", {})) {
    return tl::unexpected(DbError{1, "the database engine has no encryption"});
  }
  // The first statement that reads the file: another key or a foreign file fails here with 26.
  VENTARO_TRY(run_pragma(*db, "PRAGMA journal_mode = WAL", true));
  // Setting the cache size reads the schema, so it cannot come before the read above; it comes
  // before any table is read.
  VENTARO_TRY(run_pragma(*db, PAGE_CACHE, false));
  VENTARO_TRY(set_synchronous_full(*db));
  VENTARO_TRY(db->exec(SCHEMA));
  return db;
}

// In WAL mode, FULL syncs the log at every commit, so a committed sale survives a power loss;
// NORMAL could lose the latest commits.
DbResult<void> set_synchronous_full(Database& db) {
  return run_pragma(db, "PRAGMA synchronous = " + sql_text_literal("FULL"), false);
}

std::optional<std::string> kv_get(Database& db, std::string_view key) {
  return db.query_text("SELECT value FROM kv WHERE key = ?1", {key});
}

DbResult<void> kv_set(Database& db, std::string_view key, std::string_view value) {
  if (!db.run(
          "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
          {key, value})) {
    return tl::unexpected(db.last_error());
  }
  return {};
}

std::optional<std::string> cache_get(Database& db, std::string_view url) {
  return db.query_text("SELECT body FROM cache WHERE url = ?1", {url});
}

DbResult<void> cache_response(Database& db, std::string_view url, std::string_view company,
                              std::string_view body) {
  if (!db.run("INSERT INTO cache (url, company, body, saved_at) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT(url) DO UPDATE SET body = excluded.body, saved_at = excluded.saved_at",
              {url, company, body, unix_now()})) {
    return tl::unexpected(db.last_error());
  }
  return {};
}

CachedJson cached_json(Store& store, std::string_view url) {
  // The outer optional says whether a database was open, the inner one whether a row was found and
  // parsed. Callers can thus tell "no store" from "nothing cached".
  std::optional<std::optional<Json>> found = with_db(store, [&](Database& db) -> std::optional<Json> {
    std::optional<std::string> body = cache_get(db, url);
    if (!body) return std::nullopt;
    return parse_json(*body);
  });
  if (!found) return CachedJson{false, std::nullopt};
  return CachedJson{true, std::move(*found)};
}

// The text is copied because SQLite may reuse the column's buffer at the next step. Done and Error
// both end the loop, so a failed read looks like the end of the rows.
std::optional<std::string> next_text_row(Statement& statement) {
  while (statement.step() == Statement::Step::Row) {
    if (statement.is_null(0)) continue;
    if (std::optional<std::string_view> text = statement.text(0)) return std::string(*text);
  }
  return std::nullopt;
}

std::optional<std::string> id_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  // A numeric identifier such as {"id": 5} counts as none; it is not converted.
  if (id == value.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

std::optional<int64_t> parse_int64(std::string_view text) {
  // std::from_chars accepts a leading "-" but no "+", so the plus is removed by hand: "+5" gives
  // 5. Without the check after it, "+-5" would pass as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `end` refuses trailing characters, as in "12a", and `error` covers values outside 64
  // bits, such as 9223372036854775808.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace offline

#include "offline/database.h"

#include <sqlcipher/sqlite3.h>

#include <climits>
#include <utility>

namespace offline {

std::string DbError::text() const {
  return message + " (code " + std::to_string(code) + ")";
}

Statement::Statement(Statement&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-move would finalize the handle and then keep it.
  if (this != &other) {
    sqlite3_finalize(m_handle);
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(m_handle);
}

bool Statement::bind(int index, const Param& value) {
  int rc = std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, int64_t>) {
          return sqlite3_bind_int64(m_handle, index, v);
        } else {
          if (v.size() > static_cast<size_t>(INT_MAX)) return SQLITE_TOOBIG;
          // SQLite binds a null pointer as NULL; an empty view is always the empty text here.
          const char* text = v.data() != nullptr ? v.data() : "";
          return sqlite3_bind_text(m_handle, index, text, static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
      },
      value);
  return rc == SQLITE_OK;
}

bool Statement::bind_all(const std::vector<Param>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    if (!bind(static_cast<int>(i + 1), params[i])) return false;
  }
  return true;
}

Statement::Step Statement::step() {
  int rc = sqlite3_step(m_handle);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return Step::Error;
}

void Statement::reset() {
  sqlite3_reset(m_handle);
}

bool Statement::is_integer(int column) const {
  return sqlite3_column_type(m_handle, column) == SQLITE_INTEGER;
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(m_handle, column) == SQLITE_NULL;
}

int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(m_handle, column);
}

std::optional<std::string_view> Statement::text(int column) const {
  // The text call must come before the size call: it may convert the value to UTF-8, and the size
  // is then that of the converted text. The view is valid until the next step, reset or finalize.
  const unsigned char* data = sqlite3_column_text(m_handle, column);
  if (data == nullptr) return std::nullopt;
  int size = sqlite3_column_bytes(m_handle, column);
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

std::optional<std::string_view> Statement::stored_text(int column) const {
  // The type is tested before the text is read, since a conversion there would leave SQLite's
  // column type undefined.
  if (sqlite3_column_type(m_handle, column) != SQLITE_TEXT) return std::nullopt;
  return text(column);
}

Database::Database(Database&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(m_handle);
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

Database::~Database() {
  // With statements still open, SQLite delays the closing until the last one is finalized, so a
  // Statement may outlive its Database.
  sqlite3_close_v2(m_handle);
}

DbResult<Database> Database::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  // c_str would end at the NUL, and SQLite would open a different, shorter path.
  if (name.find('\0') != std::string::npos) {
    return tl::unexpected(DbError{SQLITE_CANTOPEN, "the database path holds a NUL character"});
  }
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                    SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  Database db(handle);  // closes the handle on every way out, a failed open included
  if (rc != SQLITE_OK) {
    // SQLite gives no handle when it cannot allocate one, so the message has to come from the code
    // alone.
    if (handle == nullptr) return tl::unexpected(DbError{rc, sqlite3_errstr(rc)});
    return tl::unexpected(db.last_error());
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, 5000);
  return db;
}

DbResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* handle = nullptr;
  if (sql.size() > static_cast<size_t>(INT_MAX))
    return tl::unexpected(DbError{SQLITE_TOOBIG, "statement too long"});
  // Only the first statement of the text is compiled; what follows it is ignored.
  int rc = sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(handle);
    return tl::unexpected(last_error());
  }
  // Blank text or a lone comment compiles without error but gives no statement.
  if (handle == nullptr) return tl::unexpected(DbError{SQLITE_MISUSE, "empty statement"});
  return Statement(handle);
}

DbResult<void> Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return tl::unexpected(last_error());
  }
  return {};
}

std::optional<Statement> Database::query(std::string_view sql, const std::vector<Param>& params) {
  DbResult<Statement> statement = prepare(sql);
  if (!statement || !statement->bind_all(params)) return std::nullopt;
  return std::move(*statement);
}

std::optional<std::string> Database::query_text(std::string_view sql, const std::vector<Param>& params) {
  std::optional<Statement> statement = query(sql, params);
  if (!statement || statement->step() != Statement::Step::Row) return std::nullopt;
  std::optional<std::string_view> text = statement->text(0);
  if (!text) return std::nullopt;
  // Copied because the view dies with the local statement.
  return std::string(*text);
}

bool Database::run(std::string_view sql, const std::vector<Param>& params) {
  std::optional<Statement> statement = query(sql, params);
  if (!statement) return false;
  // A statement that yields rows is stepped to its end; the count is bounded by its rows.
  while (true) {
    Statement::Step step = statement->step();
    if (step == Statement::Step::Done) return true;
    if (step == Statement::Step::Error) return false;
  }
}

int64_t Database::last_insert_id() const {
  return sqlite3_last_insert_rowid(m_handle);
}

bool Database::transaction_open() const {
  return m_handle != nullptr && sqlite3_get_autocommit(m_handle) == 0;
}

DbError Database::last_error() const {
  if (m_handle == nullptr) return DbError{SQLITE_MISUSE, "no connection"};
  return DbError{sqlite3_extended_errcode(m_handle), sqlite3_errmsg(m_handle)};
}

}  // namespace offline

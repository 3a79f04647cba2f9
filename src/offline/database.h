#pragma once
// The connection to the encrypted offline database: RAII over SQLCipher's handles. Every value that
// a statement needs is bound as a parameter; SQL text is always a constant of the program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace offline {

// A failure of the database, with SQLite's (extended) result code.
struct DbError {
  int code = 0;
  std::string message;

  // The primary result code: 26 (SQLITE_NOTADB) for a file that is not a database or has another key.
  int primary_code() const { return code & 0xff; }
  // "message (code N)", for the setup step's line on standard error.
  std::string text() const;
};

template <class T>
using DbResult = common::Result<T, DbError>;

inline constexpr int SQLITE_NOTADB_CODE = 26;

// A parameter of a statement: ?1 is the first of the list.
using Param = std::variant<int64_t, std::string_view>;

class Statement {
 public:
  enum class Step { Row, Done, Error };

  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] bool bind(int index, const Param& value);
  // Binds the list to ?1, ?2, ...; false when any binding fails.
  [[nodiscard]] bool bind_all(const std::vector<Param>& params);
  Step step();
  // Back to before the first row, keeping the bindings (for running it again with new ones).
  void reset();

  // Reading the current row.
  bool is_integer(int column) const;
  bool is_null(int column) const;
  int64_t integer(int column) const;
  // The column as text; none when it is NULL or cannot be read.
  std::optional<std::string_view> text(int column) const;
  // The column as text only when SQLite stores it as text (no conversion from a number).
  std::optional<std::string_view> stored_text(int column) const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* handle) : m_handle(handle) {}
  sqlite3_stmt* m_handle = nullptr;
};

class Database {
 public:
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens (creating when missing) read-write, URI names on, no SQLite mutex (the store's mutex
  // serialises every use), extended result codes, busy time-out 5,000 ms.
  static DbResult<Database> open(const std::filesystem::path& path);

  DbResult<Statement> prepare(std::string_view sql);
  // Runs a batch of constant statements without parameters; stops at the first failing one.
  DbResult<void> exec(std::string_view sql);
  // Prepares and binds; none when either fails.
  std::optional<Statement> query(std::string_view sql, const std::vector<Param>& params);
  // The first row's first column as text; none when there is no row, it is NULL or a step fails.
  std::optional<std::string> query_text(std::string_view sql, const std::vector<Param>& params);
  // Prepares, binds and steps to the end; false when any of these fails.
  [[nodiscard]] bool run(std::string_view sql, const std::vector<Param>& params);

  // The rowid of the last row inserted on this connection.
  int64_t last_insert_id() const;
  // Whether a transaction is open: SQLite may end one by itself after an I/O error, and the
  // statements that follow would then each commit alone.
  bool transaction_open() const;

  // The error of the last failing call on this connection.
  DbError last_error() const;
  sqlite3* handle() const { return m_handle; }

 private:
  explicit Database(sqlite3* handle) : m_handle(handle) {}
  sqlite3* m_handle = nullptr;
};

// Runs a group of statements that commit together and gives whether they did; when the commit
// fails, all of them are rolled back, and nothing runs when the group cannot begin. Inside a group
// already open on the connection it becomes part of that one (a savepoint), so that helpers with
// groups of their own can serve a larger one that commits once.
template <class F>
DbResult<void> in_transaction(Database& db, F&& body) {
  if (DbResult<void> begun = db.exec("SAVEPOINT together"); !begun) return begun;
  body();
  DbResult<void> released = db.exec("RELEASE together");
  if (released) return released;
  // The commit's error is the one to give; the clean-up can only end the same way.
  (void)db.exec("ROLLBACK TO together");
  (void)db.exec("RELEASE together");
  return released;
}

}  // namespace offline

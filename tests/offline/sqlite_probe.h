#pragma once
// Watching the connection from outside the store: the commits it makes and the statements it runs.
#include <sqlcipher/sqlite3.h>

#include <string>
#include <vector>

#include "offline/database.h"

namespace offline_test {

// Counts the commits of the connection while it lives.
class CommitCounter {
 public:
  explicit CommitCounter(offline::Database& db) : m_handle(db.handle()) {
    sqlite3_commit_hook(m_handle, &CommitCounter::on_commit, this);
  }
  ~CommitCounter() { sqlite3_commit_hook(m_handle, nullptr, nullptr); }
  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;

  int commits() const { return m_commits; }

 private:
  static int on_commit(void* self) {
    ++static_cast<CommitCounter*>(self)->m_commits;
    return 0;  // let it commit
  }
  sqlite3* m_handle;
  int m_commits = 0;
};

// Records the text of every statement that the connection starts while it lives.
class StatementLog {
 public:
  explicit StatementLog(offline::Database& db) : m_handle(db.handle()) {
    sqlite3_trace_v2(m_handle, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  ~StatementLog() { sqlite3_trace_v2(m_handle, 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  const std::vector<std::string>& texts() const { return m_texts; }

 private:
  static int on_statement(unsigned, void* self, void* statement, void*) {
    if (const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) {
      static_cast<StatementLog*>(self)->m_texts.emplace_back(text);
    }
    return 0;
  }
  sqlite3* m_handle;
  std::vector<std::string> m_texts;
};

// The detail lines of the statement's query plan.
inline std::vector<std::string> query_plan(offline::Database& db, const std::string& sql) {
  std::vector<std::string> lines;
  auto plan = db.query("EXPLAIN QUERY PLAN " + sql, {});
  while (plan && plan->step() == offline::Statement::Step::Row)
    lines.emplace_back(plan->text(3).value_or(""));
  return lines;
}

}  // namespace offline_test

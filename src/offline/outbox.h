#pragma once
// Reading the outbox: the queued operations as records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline/database.h"

namespace offline {

// One queued operation as read back from the outbox (created_at is stored but not read).
struct OutboxRow {
  int64_t id = 0;
  std::string company;
  std::string user_id;
  std::string kind;  // "invoice" or "cash_movement"
  std::string path;
  std::string body;
  std::string ref;
  int64_t seq = 0;
  std::string captured_at;
  std::string status;  // "pending", "issued", "held" or "failed"
  int64_t attempts = 0;
  std::string last_error;
  std::string answer;
  int64_t total_cents = 0;
  std::string idempotency_key;
};

// The columns of OutboxRow in their order.
inline constexpr std::string_view OUTBOX_COLUMNS =
    "id, company, user_id, kind, path, body, ref, seq, captured_at, status, attempts, last_error, answer, "
    "total_cents, idempotency_key";

// "SELECT " OUTBOX_COLUMNS " FROM outbox" and the rest of the statement.
std::string select_outbox(std::string_view rest);

// The rows of a SELECT of OUTBOX_COLUMNS; empty when it cannot be prepared or bound, shortened at
// a failing step. Unreadable rows are skipped.
std::vector<OutboxRow> query_outbox(Database& db, std::string_view sql, const std::vector<Param>& params);

// The current row; none when a column does not read as its type.
std::optional<OutboxRow> read_outbox_row(const Statement& row);

}  // namespace offline

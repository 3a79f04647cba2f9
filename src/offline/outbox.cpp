/*
 * Reads outbox rows strictly: a query built on the fixed column list is stepped, and each row
 * becomes an OutboxRow or is skipped when a column has the wrong type.
 */
#include "offline/outbox.h"

#include "common/percent.h"

namespace offline {

namespace {

bool read_integer(const Statement& row, int column, int64_t& out) {
  if (!row.is_integer(column)) return false;
  out = row.integer(column);
  return true;
}

bool read_text(const Statement& row, int column, std::string& out) {
  // Nothing is converted to text here: NULL, a number or bytes that are not UTF-8 make
  // read_outbox_row refuse the whole row.
  std::optional<std::string_view> text = row.stored_text(column);
  if (!text || !common::is_valid_utf8(*text)) return false;
  out.assign(*text);
  return true;
}

}  // namespace

std::string select_outbox(std::string_view rest) {
  // The rest follows the table name directly, so it must begin with a space when it is not empty,
  // as in " WHERE id = ?1".
  return "SELECT " + std::string(OUTBOX_COLUMNS) + " FROM outbox" + std::string(rest);
}

std::optional<OutboxRow> read_outbox_row(const Statement& row) {
  OutboxRow r;
  // The indexes are positions in OUTBOX_COLUMNS, so the two must change together.
  bool ok = read_integer(row, 0, r.id) && read_text(row, 1, r.company) && read_text(row, 2, r.user_id) &&
            read_text(row, 3, r.kind) && read_text(row, 4, r.path) && read_text(row, 5, r.body) &&
            read_text(row, 6, r.ref) && read_integer(row, 7, r.seq) && read_text(row, 8, r.captured_at) &&
            read_text(row, 9, r.status) && read_integer(row, 10, r.attempts) &&
            read_text(row, 11, r.last_error) && read_text(row, 12, r.answer) &&
            read_integer(row, 13, r.total_cents) && read_text(row, 14, r.idempotency_key);
  if (!ok) return std::nullopt;
  return r;
}

std::vector<OutboxRow> query_outbox(Database& db, std::string_view sql, const std::vector<Param>& params) {
  std::vector<OutboxRow> rows;
  std::optional<Statement> statement = db.query(sql, params);
  if (!statement) return rows;
  // A failing step ends the loop just as the end of the rows does, and the rows read so far are
  // returned.
  while (statement->step() == Statement::Step::Row) {
    if (std::optional<OutboxRow> row = read_outbox_row(*statement)) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace offline

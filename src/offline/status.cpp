/*
 * Turns the outbox table and a few stored values into the JSON that describes the offline state,
 * and makes two small writes to them. Reads go through with_db, which takes the db mutex anew for
 * each call, so the numbers in one status answer can come from slightly different moments. With no
 * database open, the fallbacks give zeros, empty text or an empty list instead of an error.
 */
#include "offline/status.h"

#include "offline/outbox.h"

namespace offline {

namespace {

constexpr int64_t OUTBOX_LISTING_LIMIT = 100;

// The view points into the caller's string, so it must not outlive `user`.
std::optional<std::string_view> signed_in(const UserId& user) {
  if (!user || user->empty()) return std::nullopt;
  return std::string_view(*user);
}

// The queued request body is left out of the listing.
Json listing_row(const OutboxRow& row) {
  Json out = Json::object();
  out["answer"] = row.answer;
  out["attempts"] = row.attempts;
  out["captured_at"] = row.captured_at;
  out["company"] = row.company;
  out["id"] = row.id;
  out["kind"] = row.kind;
  out["last_error"] = row.last_error;
  out["path"] = row.path;
  out["reference"] = row.ref;
  out["seq"] = row.seq;
  out["status"] = row.status;
  out["total_cents"] = row.total_cents;
  out["user_id"] = row.user_id;
  return out;
}

}  // namespace

int64_t count_row(Statement& count, const std::vector<Param>& params) {
  // The reset lets one prepared statement be run again with new parameters, as the three status
  // counts do.
  count.reset();
  if (!count.bind_all(params) || count.step() != Statement::Step::Row || !count.is_integer(0)) return 0;
  return count.integer(0);
}

OutboxCounts count_outbox_by_status(Database& db, std::string_view company, std::string_view user) {
  DbResult<Statement> count = db.prepare(
      "SELECT COUNT(*) FROM outbox WHERE status = ?1 AND (?2 = '' OR company = ?2) AND (?3 = '' OR user_id = "
      "?3)");
  // A statement that cannot be prepared gives zero for all three counts.
  if (!count) return {};
  OutboxCounts counts;
  counts.pending = count_row(*count, {"pending", company, user});
  counts.held = count_row(*count, {"held", company, user});
  counts.failed = count_row(*count, {"failed", company, user});
  return counts;
}

Json status(Store& store, const UserId& user) {
  const std::optional<std::string_view> me = signed_in(user);
  OutboxCounts own;
  // Without a user the counts stay zero: passing an empty user on would count everybody's rows.
  if (me)
    own = with_db(store, [&](Database& db) { return count_outbox_by_status(db, "", *me); }).value_or(own);
  // With 3 pending rows of A and 2 of B, A sees 3 pending and 2 others; signed out, the answer is
  // 0 and 5, since every non-empty user_id differs from "".
  const int64_t others = with_db(store, [&](Database& db) -> int64_t {
                           DbResult<Statement> count = db.prepare(
                               "SELECT COUNT(*) FROM outbox WHERE status = 'pending' AND user_id <> ?1");
                           return count ? count_row(*count, {me.value_or("")}) : 0;
                         }).value_or(0);
  // No open database and no stored entry both end as none here.
  const std::optional<std::string> last_sync =
      with_db(store, [](Database& db) { return kv_get(db, "last_sync"); }).value_or(std::nullopt);
  const bool online = store.online.load();
  const bool available = static_cast<bool>(*store.db.lock());
  const std::string set_aside =
      with_db(store, [](Database& db) { return kv_get(db, "set_aside").value_or(""); }).value_or("");

  // Text that is not a whole number, such as "12x", is answered as null.
  std::optional<int64_t> last_sync_seconds = last_sync ? parse_int64(*last_sync) : std::nullopt;
  Json answer = Json::object();
  answer["available"] = available;
  answer["error"] = "";
  answer["failed"] = own.failed;
  answer["held"] = own.held;
  answer["last_sync"] = last_sync_seconds ? Json(*last_sync_seconds) : Json(nullptr);
  answer["online"] = online;
  answer["others_pending"] = others;
  answer["pending"] = own.pending;
  answer["set_aside"] = set_aside;
  return answer;
}

Json outbox_list(Store& store, const UserId& user) {
  Json data = Json::array();
  if (const std::optional<std::string_view> me = signed_in(user)) {
    std::vector<OutboxRow> rows =
        with_db(store, [&](Database& db) {
          // The comparison yields 1 or 0, so DESC puts pending rows first. The limit applies after
          // sorting: with 120 pending rows, only the newest 100 of them are listed.
          return query_outbox(
              db, select_outbox(" WHERE user_id = ?1 ORDER BY status = 'pending' DESC, id DESC LIMIT ?2"),
              {*me, OUTBOX_LISTING_LIMIT});
        }).value_or(std::vector<OutboxRow>{});
    for (const OutboxRow& row : rows) data.push_back(listing_row(row));
  }
  return Json{{"data", std::move(data)}};
}

// Stores an empty text instead of deleting the entry; status() answers both the same way.
void clear_set_aside(Store& store) {
  // The status answered next reads the entry back, so a failed write shows as the notice kept.
  with_db(store, [](Database& db) { (void)kv_set(db, "set_aside", ""); });
}

// Only the status changes: attempts and last_error keep their values, and held rows stay held.
void requeue_failed(Store& store) {
  // Rows that cannot be requeued stay failed, as the status answered next shows.
  with_db(store, [](Database& db) {
    (void)db.run("UPDATE outbox SET status = 'pending' WHERE status = 'failed'", {});
  });
}

std::optional<int64_t> pending_count_for_company(Store& store, std::string_view company) {
  return with_db(store, [&](Database& db) { return count_outbox_by_status(db, company, "").pending; });
}

}  // namespace offline

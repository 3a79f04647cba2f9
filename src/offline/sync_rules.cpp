/*
 * Turns backend answers into decisions about queued rows and catalogue pages, and applies those
 * decisions to the local database. For the outbox, flush_outbox builds a key and an encoded path,
 * sends the row, then passes the answer through classify_answer to record_outcome and FlushSets,
 * which steer the rest of that flush. For the catalogue, pull_catalogue repeats pull_path,
 * store_page and read_page_end until a page names no successor. Nothing here keeps state between
 * calls.
 */
#include "offline/sync_rules.h"

#include <array>

#include "common/percent.h"
#include "offline/cache.h"
#include "offline/sync_ids.h"
#include "server/proxy.h"

namespace offline::sync {

namespace {

constexpr std::array<std::string_view, 5> NOT_READY_CODES = {
    "ECF_NOT_LINKED", "ECF_NO_SEQUENCE", "ECF_UNAVAILABLE", "OFFLINE_NO_SHIFT", "ECF_NOT_CONFIGURED"};

// The result points into the given value, so that value must outlive it. A member that is present
// but JSON null gives a non-null pointer, which is why callers still check the type.
const Json* member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// Accepts the null pointer that member returns, so lookups can be chained; a missing or non-string
// value reads as empty text.
std::string text_of(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A row that cannot be deleted is skipped, as a row that cannot be upserted is.
void delete_rows(Database& db, std::string_view sql, std::string_view company, const Json& ids) {
  for (const std::string& id : collect_ids(ids)) (void)db.run(sql, {company, id});
}

}  // namespace

std::string send_key(std::string_view stored_key, std::string_view ref) {
  // Both choices depend only on stored fields of the row, so every retry of a row carries the same
  // key.
  if (server::proxy::is_forwarded_idempotency_key(stored_key)) return std::string(stored_key);
  return "offline-" + std::string(ref);
}

bool is_deferred(int status, std::string_view code) {
  if (status >= 500) return true;
  if (status == 401 || status == 402 || status == 403 || status == 408 || status == 429) return true;
  // A 409 is settled here, before the code list: one with no readable code is deferred too.
  if (status == 409) return code != "OFFLINE_REF_TAKEN";
  for (std::string_view not_ready : NOT_READY_CODES) {
    if (code == not_ready) return true;
  }
  return false;
}

SendOutcome classify_answer(int status, std::string_view body) {
  // An unparsable body becomes JSON null, so the status decides alone: a 200 with plain text is
  // still Issued, and a 422 is Failed with an empty error text.
  const Json answer = parse_json(body).value_or(Json(nullptr));
  if (status >= 200 && status <= 299) {
    const Json* offline = member(answer, "offline");
    const std::string held = offline != nullptr ? text_of(member(*offline, "status")) : std::string();
    const bool is_held = status == 202 || held == "held" || held == "discarded";
    return {is_held ? Outcome::Held : Outcome::Issued, common::utf8_lossy(body)};
  }
  const std::string code = text_of(member(answer, "code"));
  return {is_deferred(status, code) ? Outcome::Deferred : Outcome::Failed, text_of(member(answer, "error"))};
}

// An update that fails leaves the row pending: the next flush sends it again under the same
// idempotency key, which the backend recognises.
void record_outcome(Database& db, int64_t id, const SendOutcome& outcome) {
  switch (outcome.outcome) {
    case Outcome::Issued:
    case Outcome::Held:
      (void)db.run(
          "UPDATE outbox SET status = ?2, answer = ?3, last_error = '', attempts = attempts + 1 "
          "WHERE id = ?1",
          {id, outcome.outcome == Outcome::Issued ? "issued" : "held", outcome.text});
      return;
    // The status is not touched, so the row stays pending and the next flush selects it again.
    case Outcome::Deferred:
      (void)db.run("UPDATE outbox SET attempts = attempts + 1, last_error = ?2 WHERE id = ?1",
                   {id, outcome.text});
      return;
    case Outcome::Failed:
      (void)db.run(
          "UPDATE outbox SET status = 'failed', attempts = attempts + 1, last_error = ?2 WHERE id = ?1",
          {id, outcome.text});
      return;
  }
}

void FlushSets::add(std::string_view company, Outcome outcome) {
  // A company can land in both sets: if its first row is issued and its second deferred, its
  // answers are refreshed while its third row waits. A Failed row enters neither, so later rows
  // still go out.
  if (outcome == Outcome::Issued || outcome == Outcome::Held) sent.emplace(company);
  if (outcome == Outcome::Deferred) held_back.emplace(company);
}

std::string encode_backend_path(std::string_view path) {
  std::string out;
  // Bounded by the path's length: every turn consumes a segment and its "/".
  while (true) {
    // Without a slash, substr takes the whole remainder. Separators are written back unencoded, so
    // "companies/a?b" becomes "companies/a%3Fb".
    const size_t slash = path.find('/');
    out += common::percent_encode_segment(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    path.remove_prefix(slash + 1);
  }
}

std::string pull_path(const PullPage& pull) {
  std::string query;
  if (!pull.cursor.empty()) query += "since=" + common::form_encode(pull.cursor);
  if (!pull.warehouse.empty())
    query += (query.empty() ? "" : "&") + std::string("warehouse_id=") + common::form_encode(pull.warehouse);
  std::string path = "/companies/" + common::percent_encode_segment(pull.company) + "/sync?" + query;
  // Cursor and warehouse stay the same on every page of a pull; only this text changes. It is
  // appended as received, not form-encoded.
  if (!pull.page.empty()) path += "&page=" + std::string(pull.page);
  return path;
}

PageEnd read_page_end(const Json& answer) {
  PageEnd end;
  if (const Json* next = member(answer, "next_page");
      next != nullptr && next->is_string() && !next->get_ref<const std::string&>().empty()) {
    end.next_page = next->get<std::string>();
    // Cursor and time stay empty here, since pull_catalogue stores them only after the last page.
    return end;
  }
  end.cursor = text_of(member(answer, "cursor"));
  end.as_of = text_of(member(answer, "as_of"));
  return end;
}

DbResult<void> store_page(Database& db, std::string_view company, const Json& answer) {
  if (const Json* items = member(answer, "items"); items != nullptr && items->is_array()) {
    // An error returns at once, leaving clients and tombstones unprocessed; the caller then keeps
    // its old cursor, so the page's changes are requested again.
    VENTARO_TRY(upsert_items(db, company, items->get_ref<const Json::array_t&>()));
  }
  if (const Json* clients = member(answer, "clients"); clients != nullptr && clients->is_array()) {
    VENTARO_TRY(upsert_clients(db, company, clients->get_ref<const Json::array_t&>()));
  }
  // Deletions run after the upserts, so an identifier found in both lists of one page ends up
  // deleted.
  if (const Json* tombstones = member(answer, "tombstones")) {
    if (const Json* items = member(*tombstones, "items")) {
      delete_rows(db, "DELETE FROM items WHERE company = ?1 AND id = ?2", company, *items);
    }
    if (const Json* clients = member(*tombstones, "clients")) {
      delete_rows(db, "DELETE FROM clients WHERE company = ?1 AND id = ?2", company, *clients);
    }
  }
  return {};
}

}  // namespace offline::sync

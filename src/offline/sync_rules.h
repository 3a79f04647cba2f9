#pragma once
// The synchronisation's decisions that need no network: how a backend answer to a queued
// operation ends its row, and how a page of the catalogue pull is asked for and stored.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "offline/store.h"

namespace offline::sync {

// What one send of a queued operation did to its row.
enum class Outcome {
  Issued,    // accepted
  Held,      // accepted and held by the backend (202, or "offline": {"status": "held"/"discarded"})
  Deferred,  // to be sent again later; the company's later rows wait behind it
  Failed,    // refused for good
};

struct SendOutcome {
  Outcome outcome;
  std::string text;  // the answer text when accepted, the backend's error text otherwise
};

// Whether a refusal is sent again later: 5xx, 401, 402, 403, 408, 429, a 409 other than
// "OFFLINE_REF_TAKEN", and the five codes of a backend that is not ready for the sale yet.
bool is_deferred(int status, std::string_view code);
SendOutcome classify_answer(int status, std::string_view body);

// Runs the row's update for the outcome; a failure is ignored (the row stays pending).
void record_outcome(Database& db, int64_t id, const SendOutcome& outcome);

// The companies one flush keeps apart.
struct FlushSets {
  std::set<std::string> held_back;  // a row was deferred: the company's later rows wait
  std::set<std::string> sent;       // a row was accepted: the company's answers are refreshed
  void add(std::string_view company, Outcome outcome);
};

// The Idempotency-Key under which a queued operation is sent: the web client's key that its row
// keeps, when a forwarded call could have carried it, since the backend may hold the sale under that
// key already (an online attempt whose answer was lost); otherwise "offline-" and the reference.
std::string send_key(std::string_view stored_key, std::string_view ref);

// A stored backend path (no query) with each segment encoded as the proxy encodes the web client's
// (common::percent_encode_segment), so that an identifier that holds "?", "#" or a space never
// changes what the URL asks for.
std::string encode_backend_path(std::string_view path);

// One page of a company's catalogue pull.
struct PullPage {
  std::string_view company;
  std::string_view cursor;     // "since"
  std::string_view warehouse;  // "warehouse_id"
  std::string_view page;       // the text the previous page gave
};

// The catalogue pull's request path: "/companies/{company}/sync?" and the form-encoded "since" and
// "warehouse_id" when they are not empty, then "&page=" and the page text when there is one.
std::string pull_path(const PullPage& pull);

// The end of one page: the next page's text, or, on the last page, its cursor and time.
struct PageEnd {
  std::optional<std::string> next_page;  // an empty "next_page" text counts as a last page
  std::string cursor;
  std::string as_of;
};
PageEnd read_page_end(const Json& answer);

// Upserts the page's items and clients and deletes its tombstones, each for the company only;
// called with the db mutex held. A row that cannot be written or deleted is skipped; the error is
// that of a list of items or clients that did not commit.
DbResult<void> store_page(Database& db, std::string_view company, const Json& answer);

}  // namespace offline::sync

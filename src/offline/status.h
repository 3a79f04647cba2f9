#pragma once
// The offline status, the outbox listing and counts, and the small changes the web client asks for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline/store.h"

namespace offline {

// The signed-in user, or none; an empty identifier counts as none.
using UserId = std::optional<std::string>;

struct OutboxCounts {
  int64_t pending = 0;
  int64_t held = 0;
  int64_t failed = 0;
};

// The rows of each status; an empty company or user means any.
OutboxCounts count_outbox_by_status(Database& db, std::string_view company, std::string_view user);
// The integer of a prepared COUNT(*) statement run with these parameters; 0 when it fails.
int64_t count_row(Statement& count, const std::vector<Param>& params);

// {"available", "error", "failed", "held", "last_sync", "online", "others_pending", "pending", "set_aside"}
Json status(Store& store, const UserId& user);
// {"data": the user's outbox rows, pending first, each group newest first, at most 100}
Json outbox_list(Store& store, const UserId& user);

void clear_set_aside(Store& store);
// Every failed row of every user becomes pending again.
void requeue_failed(Store& store);
// The pending rows of the company, of every user; none when no database is open.
std::optional<int64_t> pending_count_for_company(Store& store, std::string_view company);

}  // namespace offline

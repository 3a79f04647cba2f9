#pragma once
// The write-through cache of backend answers and the local copy of items and clients.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "offline/store.h"

namespace offline {

// An answer larger than this is not cached.
inline constexpr size_t MAX_CACHED_BODY = 2 * 1024 * 1024;

// Records that the company is in use: its "company:" entry is written at its first use in a run
// and then at most once a minute.
void touch_company(Store& store, std::string_view company);

// Caches a good JSON answer under the cache key; a list answer of a company's clients or items
// also refreshes the local rows it holds, under the same hold of the db mutex.
void remember_answer(Store& store, std::string_view company, std::span<const std::string> segments,
                     std::string_view url, std::string_view body);
// Caches an answer without content as the JSON text "null".
void remember_no_content(Store& store, std::string_view url, std::string_view company);

// One row per value, in one transaction; called with the db mutex held. A row that cannot be
// written is skipped; the error is that of the whole list, which then wrote nothing.
DbResult<void> upsert_items(Database& db, std::string_view company, std::span<const Json> values);
DbResult<void> upsert_clients(Database& db, std::string_view company, std::span<const Json> values);

// Empties the offline copy after a sign-out; the outbox, the device and the ticket counters stay.
void reset_for_sign_out(Store& store);

// The member's string when the value is an object and the member is a string, else "".
std::string text_field(const Json& value, std::string_view name);
// The member "number" when it is an integer that fits 64 signed bits, else 0.
int64_t number_field(const Json& value);

}  // namespace offline

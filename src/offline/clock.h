#pragma once
// The program's clock for bookkeeping: whole unix seconds and their UTC text.
#include <chrono>
#include <cstdint>
#include <string>

namespace offline {

// Whole seconds since 1970-01-01 UTC, rounded down; a time before 1970 gives 0.
int64_t unix_seconds(std::chrono::system_clock::time_point time);
int64_t unix_now();

// YYYY-MM-DDTHH:MM:SSZ of the given unix seconds (proleptic Gregorian calendar).
std::string utc_text(int64_t unix_seconds);
std::string utc_now_text();

}  // namespace offline

/*
 * Turns clock times into whole unix seconds and those into UTC text; times before 1970 are clamped
 * to 0 at both steps.
 */
#include "offline/clock.h"

#include <cstdio>

namespace offline {

int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

int64_t unix_now() {
  return unix_seconds(std::chrono::system_clock::now());
}

std::string utc_text(int64_t unix_seconds) {
  using namespace std::chrono;
  // Keeps the remainder below from being negative, which would print negative time fields.
  if (unix_seconds < 0) unix_seconds = 0;
  // For example, 951786061 is day 11016 and second 3661 of that day, which gives
  // 2000-02-29T01:01:01Z.
  const int64_t days = unix_seconds / 86400;
  const int64_t second_of_day = unix_seconds % 86400;
  const year_month_day date{sys_days{} + std::chrono::days{days}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60));
  return text;
}

std::string utc_now_text() {
  return utc_text(unix_now());
}

}  // namespace offline

#pragma once
// The monotonic clock and the waits of the update gate, the main-window step and the installer.
// The program uses the steady clock and the runtime's timers; a test gives a clock of its own that
// moves only when it is told, so that a whole timeline runs at once and in a known order.
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/async.h"

namespace updater {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
  // Ends when `wake` is notified (a wake-up stored before the wait ends it at once) or when `limit`
  // has passed, whichever comes first.
  virtual asio::awaitable<void> wait(common::Notify& wake, std::chrono::milliseconds limit) = 0;
};

// The steady clock and the runtime's timers.
std::shared_ptr<Clock> steady_clock();

// Sleeps until the moment; not at all when it has passed.
asio::awaitable<void> sleep_until(Clock& clock, Clock::time_point moment);
// Whole milliseconds from `since` to now, rounded down.
uint64_t elapsed_ms(Clock& clock, Clock::time_point since);

}  // namespace updater

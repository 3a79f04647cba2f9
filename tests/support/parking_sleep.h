#pragma once
// The synchronisation loop's waits on the runtime's timers, with a way to hold the loop in its next
// wait for good. A test that ends while a pass still waits for the backend leaves that pass's
// transfer in the backend client, which the pass itself keeps alive: nothing would ever free them.
// Held in a wait on a timer, the loop goes with the runtime.
//
//   test::ParkingSleep sleep;
//   app::spawn_sync_loop(app.app, app.server, sleep.settings({.online_wait = 5ms}));
//   ...
//   ASSERT_TRUE(sleep.park());
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/asio.hpp>

#include "offline/sync.h"

namespace test {

class ParkingSleep {
 public:
  // The settings with their waits taken by this object; it must outlive the loop's run.
  offline::sync::LoopSettings settings(offline::sync::LoopSettings settings = {}) {
    settings.sleep = [this](std::chrono::milliseconds duration) { return sleep(duration); };
    return settings;
  }

  // Holds the loop in its next wait; true once it waits there.
  bool park(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(m_mutex);
    m_parking = true;
    return m_changed.wait_for(lock, limit, [&] { return m_parked; });
  }

 private:
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
    {
      // Notified under the lock: once park() returns, this object may go, and nothing below
      // touches it.
      std::lock_guard lock(m_mutex);
      if (m_parking) {
        m_parked = true;
        duration = std::chrono::hours(24 * 365);
        m_changed.notify_all();
      }
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_parking = false;
  bool m_parked = false;
};

}  // namespace test

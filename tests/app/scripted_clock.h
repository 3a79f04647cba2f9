#pragma once
// A clock for the update gate that moves only when the gate waits (or a test says so), so that a
// whole start-up timeline runs at once and every wait is recorded with the stage shown meanwhile.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/updater/clock.h"
#include "app/updater/state.h"

namespace test {

class ScriptedClock : public updater::Clock {
 public:
  struct Wait {
    long long at_ms;  // when it began, from the clock's start
    long long ms;
    std::string stage;  // shown while it lasted
    friend bool operator==(const Wait&, const Wait&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Wait& w) {
      return os << "{" << w.at_ms << ", " << w.ms << ", \"" << w.stage << "\"}";
    }
  };

  // Waits of at least `park_from` after the first `long_waits` of them never end: the hourly check
  // stays where it is.
  explicit ScriptedClock(int long_waits = 0, std::chrono::milliseconds park_from = std::chrono::hours(1))
      : m_long_waits(long_waits), m_park_from(park_from) {}

  void watch(std::shared_ptr<updater::State> state) {
    std::lock_guard lock(m_mutex);
    m_state = std::move(state);
  }
  // Time that passes while the gate does something else (a probe, a check).
  void advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(m_mutex);
    m_offset += duration;
  }
  // The first wait runs into its limit: the page never loads.
  void expire_first_wait() {
    std::lock_guard lock(m_mutex);
    m_expire_asked = true;
    if (m_expire) m_expire->notify();
  }

  std::vector<Wait> waits() const {
    std::lock_guard lock(m_mutex);
    return m_waits;
  }
  int parked() const {
    std::lock_guard lock(m_mutex);
    return m_parked;
  }
  long long now_ms() const {
    std::lock_guard lock(m_mutex);
    return m_offset.count();
  }

  time_point now() override {
    std::lock_guard lock(m_mutex);
    return time_point(std::chrono::hours(24)) + m_offset;
  }

  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    bool park = false;
    {
      std::lock_guard lock(m_mutex);
      m_waits.push_back(Wait{m_offset.count(), duration.count(), stage()});
      m_offset += duration;
      if (duration >= m_park_from && m_long_waits-- <= 0) {
        park = true;
        ++m_parked;
      }
    }
    auto executor = co_await asio::this_coro::executor;
    if (park) {
      asio::steady_timer never(executor, std::chrono::hours(24 * 365));
      co_await never.async_wait(asio::use_awaitable);
    }
    co_await asio::post(executor, asio::use_awaitable);
  }

  asio::awaitable<void> wait(common::Notify& wake, std::chrono::milliseconds limit) override {
    using namespace asio::experimental::awaitable_operators;
    common::Notify* expire = nullptr;
    auto executor = co_await asio::this_coro::executor;
    {
      std::lock_guard lock(m_mutex);
      if (!m_expire) {
        m_expire.emplace(executor);
        if (m_expire_asked) m_expire->notify();
      }
      expire = &*m_expire;
    }
    auto ended = co_await (wake.wait() || expire->wait());
    if (ended.index() == 1) sleep_record(limit);
  }

 private:
  void sleep_record(std::chrono::milliseconds limit) {
    std::lock_guard lock(m_mutex);
    m_waits.push_back(Wait{m_offset.count(), limit.count(), stage()});
    m_offset += limit;
  }
  std::string stage() const {
    return m_state ? m_state->status.with([](auto& s) { return s.stage; }) : "";
  }

  mutable std::mutex m_mutex;
  std::optional<common::Notify> m_expire;
  bool m_expire_asked = false;
  std::shared_ptr<updater::State> m_state;
  std::chrono::milliseconds m_offset{0};
  std::vector<Wait> m_waits;
  int m_long_waits;
  std::chrono::milliseconds m_park_from;
  int m_parked = 0;
};

}  // namespace test

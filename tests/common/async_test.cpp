// Ordering and wake-up semantics of the runtime's primitives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/async.h"
#include "support/run_sync.h"

namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using asio::awaitable;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  // One worker thread: tasks start in the order they were spawned, so they queue in that order.
  common::Runtime runtime(1, 1);
  common::AsyncMutex mutex(runtime.executor());
  std::vector<int> order;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());

  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.push_back(asio::co_spawn(
        runtime.executor(),
        [&, i]() -> awaitable<void> {
          auto guard = co_await mutex.lock();
          order.push_back(i);
        },
        asio::use_future));
  }
  // Runs after every waiter has reached its wait.
  asio::post(runtime.executor(), asio::use_future).get();
  first->unlock();
  for (auto& w : waiters) ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AsyncMutex, ExcludesAcrossSuspension) {
  common::Runtime runtime(4, 1);
  common::AsyncMutex mutex(runtime.executor());
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back(asio::co_spawn(
        runtime.executor(),
        [&]() -> awaitable<void> {
          auto guard = co_await mutex.lock();
          int now = ++inside;
          most = std::max(most.load(), now);
          co_await sleep_for(2ms);
          --inside;
        },
        asio::use_future));
  }
  for (auto& t : tasks) ASSERT_EQ(t.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(most.load(), 1);
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfter) {
  common::Runtime runtime(1, 1);
  common::AsyncMutex mutex(runtime.executor());
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  held.reset();
  auto again = mutex.try_lock();
  EXPECT_TRUE(again);
  EXPECT_TRUE(again->owns_lock());
}

TEST(AsyncMutex, MovedGuardUnlocksOnce) {
  common::Runtime runtime(1, 1);
  common::AsyncMutex mutex(runtime.executor());
  {
    auto guard = test::run_sync(runtime.executor(), mutex.lock());
    common::AsyncMutex::Guard other = std::move(guard);
    EXPECT_FALSE(guard.owns_lock());
    EXPECT_FALSE(mutex.try_lock());
  }
  auto a = mutex.try_lock();
  ASSERT_TRUE(a);
  EXPECT_FALSE(mutex.try_lock()) << "a double unlock left two tokens";
}

TEST(AsyncMutex, CountsAWaitUntilItGetsTheLockOrIsCancelled) {
  common::Runtime runtime(1, 1);
  common::AsyncMutex mutex(runtime.executor());
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(mutex.waiting(), 0u) << "a try_lock is no wait";
  auto served = asio::co_spawn(
      runtime.executor(), [&]() -> awaitable<void> { auto guard = co_await mutex.lock(); }, asio::use_future);
  asio::cancellation_signal cancel;
  auto cancelled = asio::co_spawn(
      runtime.executor(), [&]() -> awaitable<void> { auto guard = co_await mutex.lock(); },
      asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Runs after both have reached their wait.
  asio::post(runtime.executor(), asio::use_future).get();
  EXPECT_EQ(mutex.waiting(), 2u);

  asio::post(runtime.executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(cancelled.get(), boost::system::system_error);
  EXPECT_EQ(mutex.waiting(), 1u);

  held->unlock();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_TRUE(mutex.try_lock()) << "the served wait let go of the lock";
}

TEST(Notify, StoredWakeUpEndsTheNextWaitAtOnce) {
  common::Runtime runtime(2, 1);
  common::Notify notify(runtime.executor());
  notify.notify();
  notify.notify();  // merged into the stored one
  test::run_sync(runtime.executor(), notify.wait(), 1s);
  // the stored wake-up was used: the next wait needs a new notification
  auto raced = test::run_sync(
      runtime.executor(),
      [&]() -> awaitable<int> {
        auto r = co_await (notify.wait() || sleep_for(50ms));
        co_return static_cast<int>(r.index());
      }(),
      2s);
  EXPECT_EQ(raced, 1) << "a second wait ended without a notification";
}

TEST(Notify, WakesAWaiter) {
  common::Runtime runtime(2, 1);
  common::Notify notify(runtime.executor());
  auto waiting = asio::co_spawn(runtime.executor(), notify.wait(), asio::use_future);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  notify.notify();
  EXPECT_EQ(waiting.wait_for(2s), std::future_status::ready);
}

TEST(Notify, RaceWithATimerEndsAtTheNotification) {
  common::Runtime runtime(2, 1);
  common::Notify notify(runtime.executor());
  auto started = std::chrono::steady_clock::now();
  // The lambda itself goes to co_spawn, which keeps it for the coroutine: called here, the closure
  // that the coroutine reads `notify` through would end with this statement.
  auto winner = asio::co_spawn(
      runtime.executor(),
      [&]() -> awaitable<int> {
        auto r = co_await (notify.wait() || sleep_for(3s));
        co_return static_cast<int>(r.index());
      },
      asio::use_future);
  std::this_thread::sleep_for(20ms);
  notify.notify();
  ASSERT_EQ(winner.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(winner.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Oneshot, DeliversTheValue) {
  common::Runtime runtime(2, 1);
  auto [sender, receiver] = common::Oneshot<int>::make(runtime.executor());
  EXPECT_TRUE(sender.send(7));
  EXPECT_FALSE(sender.send(8)) << "a one-shot sent twice";
  EXPECT_EQ(test::run_sync(runtime.executor(), receiver.receive()), 7);
}

TEST(Oneshot, DroppedSenderEndsTheWaitWithNothing) {
  common::Runtime runtime(2, 1);
  auto [sender, receiver] = common::Oneshot<int>::make(runtime.executor());
  auto waiting = asio::co_spawn(runtime.executor(), receiver.receive(), asio::use_future);
  std::this_thread::sleep_for(10ms);
  { auto gone = std::move(sender); }
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST(Oneshot, MovedSenderStillDelivers) {
  common::Runtime runtime(2, 1);
  auto [sender, receiver] = common::Oneshot<int>::make(runtime.executor());
  std::optional<common::Oneshot<int>::Sender> slot = std::move(sender);
  EXPECT_FALSE(sender);
  EXPECT_TRUE(slot->send(3));
  EXPECT_EQ(test::run_sync(runtime.executor(), receiver.receive()), 3);
}

TEST(RunBlocking, ResumesOnTheCallersExecutorWithTheResult) {
  common::Runtime runtime(2, 2);
  auto result = test::run_sync(runtime.executor(), [&]() -> awaitable<std::pair<bool, int>> {
    auto caller = std::this_thread::get_id();
    bool ran_elsewhere = false;
    int value = co_await common::run_blocking(runtime, [&] {
      ran_elsewhere = std::this_thread::get_id() != caller;
      return 41 + 1;
    });
    co_return std::pair{ran_elsewhere, value};
  }());
  EXPECT_TRUE(result.first);
  EXPECT_EQ(result.second, 42);
}

}  // namespace

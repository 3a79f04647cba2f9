// The main-thread hand-off without a toolkit: the test's thread is the main thread and turns the
// queue once for each wake-up, as the GTK host's idle sources do; helper threads play the callers.
#include "common/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The main loop of the test: counts the wake-ups and turns the queue once for each.
class Loop {
 public:
  Loop() : queue([this] { wake(); }) {}

  // Waits at most `limit` for a wake-up and turns the queue once; false when none came.
  bool turn(std::chrono::milliseconds limit = 5s) {
    {
      std::unique_lock lock(m_mutex);
      if (!m_cv.wait_for(lock, limit, [&] { return m_wakes > 0; })) return false;
      --m_wakes;
    }
    queue.run_one();
    return true;
  }

  int wakes() {
    std::lock_guard lock(m_mutex);
    return m_wakes;
  }

  // Waits until at least `count` wake-ups are pending, without turning the queue.
  bool woken(int count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_wakes >= count; });
  }

  common::MainQueue queue;

 private:
  void wake() {
    std::lock_guard lock(m_mutex);
    ++m_wakes;
    m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_wakes = 0;
};

TEST(MainQueue, PostedWorkRunsInOrderOnTheMainThreadOncePerWakeUp) {
  Loop loop;
  std::vector<std::string> ran;
  std::thread::id main = std::this_thread::get_id();
  std::thread([&] {
    for (const char* name : {"a", "b", "c"}) {
      loop.queue.post(
          [&ran, &main, name] { ran.push_back(std::this_thread::get_id() == main ? name : "off"); });
    }
  }).join();
  EXPECT_EQ(loop.wakes(), 3) << "one wake-up for each closure, and before the loop runs too";
  ASSERT_TRUE(loop.turn());
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
  ASSERT_TRUE(loop.turn());
  ASSERT_TRUE(loop.turn());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  loop.queue.run_one();  // an extra turn finds nothing to do
}

TEST(MainQueue, ACallFromAnotherThreadWaitsForItsResult) {
  Loop loop;
  loop.queue.start();
  std::thread::id main = std::this_thread::get_id();
  auto result = std::async(std::launch::async, [&] {
    return loop.queue.call_for<bool>([&] { return std::this_thread::get_id() == main; }, 5s);
  });
  ASSERT_TRUE(loop.turn());
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::optional<bool>(true));
}

TEST(MainQueue, ACallOnTheMainThreadRunsAtOnce) {
  Loop loop;  // not even started: the main thread does not wait for itself
  EXPECT_EQ(loop.queue.call_for<int>([] { return 7; }, 1s), std::optional<int>(7));
  EXPECT_EQ(loop.wakes(), 0);
}

TEST(MainQueue, CallsAreTakenOnlyWhileTheLoopRuns) {
  Loop loop;
  std::atomic<int> ran{0};
  auto call = [&] {
    return std::async(std::launch::async, [&] { return loop.queue.call([&] { ++ran; }, 5s); }).get();
  };
  EXPECT_FALSE(call()) << "before start";
  loop.queue.start();
  // A wait far longer than the test's: only the end of the loop lets it go in time.
  auto waiting = std::async(std::launch::async, [&] { return loop.queue.call([&] { ++ran; }, 30s); });
  ASSERT_TRUE(loop.woken(1));
  // The loop ends before it turns: the caller is let go, and the work never runs.
  loop.queue.stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  ASSERT_TRUE(loop.turn());
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(call()) << "after stop";
  EXPECT_FALSE(loop.queue.running());
}

TEST(MainQueue, ACallThatIsNotTakenInTimeFails) {
  Loop loop;
  loop.queue.start();
  std::atomic<int> ran{0};
  bool taken = std::async(std::launch::async, [&] { return loop.queue.call([&] { ++ran; }, 20ms); }).get();
  EXPECT_FALSE(taken);
  // Its work may still run later; it holds nothing of the caller's.
  ASSERT_TRUE(loop.turn());
  EXPECT_EQ(ran, 1);
}

TEST(MainQueue, WorkQueuedBehindAClosureThatTurnsANestedLoopRunsInsideIt) {
  // A modal dialog turns the loop from inside a closure: a window operation queued behind it must
  // not wait for the dialog to close.
  Loop loop;
  std::vector<std::string> ran;
  loop.queue.post([&] {
    ran.push_back("dialog opens");
    EXPECT_TRUE(loop.turn(1s)) << "no wake-up left for the work queued behind";
    ran.push_back("dialog closes");
  });
  loop.queue.post([&] { ran.push_back("show"); });
  ASSERT_TRUE(loop.turn());
  EXPECT_EQ(ran, (std::vector<std::string>{"dialog opens", "show", "dialog closes"}));
}

TEST(MainQueue, ClosingDropsTheQueuedWorkAndLetsTheCallersGo) {
  Loop loop;
  loop.queue.start();
  std::atomic<int> ran{0};
  loop.queue.post([&] { ++ran; });
  auto waiting = std::async(std::launch::async, [&] { return loop.queue.call([&] { ++ran; }, 30s); });
  ASSERT_TRUE(loop.woken(2));
  loop.queue.close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  loop.queue.post([&] { ++ran; });
  EXPECT_EQ(loop.wakes(), 2) << "nothing is queued once closed";
  loop.queue.run_one();
  EXPECT_EQ(ran, 0);
}

}  // namespace

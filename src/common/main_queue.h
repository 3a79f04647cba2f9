#pragma once
// Work handed to the main thread by any other thread, free of any toolkit: the toolkit only turns
// the queue. Its wake-up is called once for each closure queued, on the posting thread, and must
// lead to one run_one() on the main thread (the GTK host adds an idle source). One wake-up per
// closure rather than per batch, so that a closure that turns a nested loop of its own (a modal
// dialog) does not hold back the ones queued after it.
//
// Callers keep the queue alive while they call it; the owner closes it when it goes.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace common {

class MainQueue {
 public:
  using Work = std::function<void()>;

  // The thread that makes the queue is its main thread.
  explicit MainQueue(std::function<void()> wake);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == m_main; }

  // Queues work without waiting for it; it runs even when the loop is not running, once it turns.
  void post(Work work);
  // Runs work on the main thread and waits at most `limit` for it; at once on the main thread.
  // False when the loop is not running, ends first, or the time is up (the work may still run later).
  bool call(Work work, std::chrono::milliseconds limit);
  // The result of `work`, when it ran; it lives with the call, which may outlive a caller that
  // stopped waiting.
  template <class R>
  std::optional<R> call_for(std::function<R()> work, std::chrono::milliseconds limit) {
    auto result = std::make_shared<std::optional<R>>();
    if (!call([result, work = std::move(work)] { result->emplace(work()); }, limit)) return std::nullopt;
    return std::move(*result);
  }

  // Main thread: runs the oldest closure queued, when there is one.
  void run_one();

  // Calls from other threads are taken from start() until stop(); stop() gives the ones still
  // waiting false, and their work does not run.
  void start();
  void stop();
  bool running() const;
  // The owner is going: the queued work is dropped, and nothing is queued any more.
  void close();

 private:
  struct Call;

  std::function<void()> m_wake;
  std::thread::id m_main = std::this_thread::get_id();
  mutable std::mutex m_mutex;
  std::deque<Work> m_work;
  std::set<std::shared_ptr<Call>> m_calls;
  bool m_running = false;
  bool m_closed = false;
};

}  // namespace common

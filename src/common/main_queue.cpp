#include "common/main_queue.h"

#include <atomic>
#include <future>

namespace common {

// A call that a thread waits for: settled once, by running it or by the end of the loop.
struct MainQueue::Call {
  Work work;
  std::promise<bool> done;  // true: it ran; false: the loop ended first
  std::atomic<bool> settled{false};

  void settle(bool run) {
    if (settled.exchange(true)) return;
    if (run) work();
    done.set_value(run);
  }
};

MainQueue::MainQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

MainQueue::~MainQueue() {
  close();
}

void MainQueue::post(Work work) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_work.push_back(std::move(work));
  }
  m_wake();
}

bool MainQueue::call(Work work, std::chrono::milliseconds limit) {
  if (on_main_thread()) {
    work();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->work = std::move(work);
  std::future<bool> done = call->done.get_future();
  {
    std::lock_guard lock(m_mutex);
    if (!m_running || m_closed) return false;
    m_calls.insert(call);
  }
  post([this, call] {
    {
      std::lock_guard lock(m_mutex);
      m_calls.erase(call);
    }
    call->settle(true);
  });
  if (done.wait_for(limit) != std::future_status::ready) return false;
  return done.get();
}

void MainQueue::run_one() {
  Work work;
  {
    std::lock_guard lock(m_mutex);
    if (m_work.empty()) return;
    work = std::move(m_work.front());
    m_work.pop_front();
  }
  work();
}

void MainQueue::start() {
  std::lock_guard lock(m_mutex);
  m_running = true;
}

void MainQueue::stop() {
  std::set<std::shared_ptr<Call>> waiting;
  {
    std::lock_guard lock(m_mutex);
    m_running = false;
    waiting.swap(m_calls);
  }
  for (const auto& call : waiting) call->settle(false);
}

bool MainQueue::running() const {
  std::lock_guard lock(m_mutex);
  return m_running;
}

void MainQueue::close() {
  std::deque<Work> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_work);
  }
  stop();
  // Destroyed here, outside the lock: what they hold may queue work of its own, which is dropped.
  dropped.clear();
}

}  // namespace common

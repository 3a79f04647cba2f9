#pragma once
// The asynchronous runtime: one io_context run by a worker thread per core, and a pool for
// blocking work (spooler, serial, page printing, image decoding).
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio.hpp>

namespace asio = boost::asio;

namespace common {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return m_io.get_executor(); }
  asio::io_context& io() { return m_io; }
  asio::thread_pool& blocking_pool() { return m_blocking; }

  // Stops the workers and waits for them; pending tasks are dropped: their frames are destroyed
  // here, which lets go of what they hold. Call it while holding the runtime.
  void stop();

 private:
  // The contexts with their services' shutdown reachable, which destroys what is still queued or
  // waiting. Without it a task suspended at the end that holds the owner of the runtime (the
  // application) would keep the owner, the runtime and itself alive for ever.
  struct Io : asio::io_context {
    void drop_pending() { shutdown(); }
  };
  struct Pool : asio::thread_pool {
    using asio::thread_pool::thread_pool;
    void drop_pending() { shutdown(); }
  };

  Io m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  Pool m_blocking;
  std::vector<std::thread> m_workers;
  bool m_stopped = false;
};

// Starts a task on the runtime without keeping its handle. A task that ends with an exception
// is a broken invariant: tasks report their failures as values.
void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task);

// Runs `work` on the blocking pool and resumes the calling task on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F work) {
  auto home = co_await asio::this_coro::executor;
  // Bound to the pool, the completion resumes this coroutine on a pool thread.
  co_await asio::post(asio::bind_executor(runtime.blocking_pool().get_executor(), asio::use_awaitable));
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (error) std::rethrow_exception(error);
  } else {
    std::exception_ptr error;
    std::optional<std::invoke_result_t<F>> result;
    try {
      result.emplace(work());
    } catch (...) {
      error = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
  }
}

}  // namespace common

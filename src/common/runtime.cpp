#include "common/runtime.h"

#include <algorithm>

#include "common/result.h"

namespace common {

namespace {
// Zero asks for the default; hardware_concurrency may itself return 0, and `minimum` covers that.
unsigned or_cores(unsigned n, unsigned minimum) {
  if (n != 0) return n;
  return std::max(minimum, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : m_work(asio::make_work_guard(m_io)), m_blocking(or_cores(blocking_threads, 4)) {
  unsigned n = or_cores(workers, 2);
  m_workers.reserve(n);
  for (unsigned i = 0; i < n; ++i) m_workers.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  // The destructor calls stop again after an explicit stop; the second call does nothing.
  if (m_stopped) return;
  m_stopped = true;
  m_work.reset();
  m_io.stop();
  for (auto& t : m_workers) {
    if (t.joinable()) t.join();
  }
  m_blocking.stop();
  m_blocking.join();
  m_blocking.drop_pending();
  m_io.drop_pending();
}

void spawn_detached(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      fatal(std::string("a background task failed: ") + e.what());
    } catch (...) {
      fatal("a background task failed");
    }
  });
}

}  // namespace common

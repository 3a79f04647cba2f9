#pragma once
// Runs a task on the runtime and waits for its result from the test's thread, with a bound.
#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio.hpp>

#include "common/runtime.h"

namespace test {

template <class T>
T run_sync(asio::any_io_executor executor, asio::awaitable<T> task,
           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto future = asio::co_spawn(executor, std::move(task), asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready)
    throw std::runtime_error("the task did not finish in time");
  return future.get();
}

}  // namespace test

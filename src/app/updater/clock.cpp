/*
 * Implements the real clock behind the updater's waits, plus two helpers that work through the
 * Clock interface and so follow a test's clock as well.
 */
#include "app/updater/clock.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/async.h"

namespace updater {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }

  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }

  asio::awaitable<void> wait(common::Notify& wake, std::chrono::milliseconds limit) override {
    using namespace asio::experimental::awaitable_operators;
    // Both waits run on one strand, so their completions cannot run at the same time on a
    // multi-threaded executor; the first to finish cancels the other.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::steady_timer timer(strand, limit);
    co_await common::on_strand(strand, wake.wait() || timer.async_wait(asio::use_awaitable));
  }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

asio::awaitable<void> sleep_until(Clock& clock, Clock::time_point moment) {
  // Rounded up so that the sleep cannot end early: 0.2 ms left becomes 1 ms.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - clock.now());
  if (left.count() > 0) co_await clock.sleep(left);
}

uint64_t elapsed_ms(Clock& clock, Clock::time_point since) {
  // A moment still ahead gives a negative count, which would become a huge number once unsigned.
  auto elapsed = std::chrono::floor<std::chrono::milliseconds>(clock.now() - since).count();
  return elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
}

}  // namespace updater

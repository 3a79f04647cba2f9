#include "common/async.h"

namespace common {

namespace {

// One wait, counted for as long as it lasts, however it ends (the token, a cancellation, or the
// mutex's destruction).
class WaitCount {
 public:
  explicit WaitCount(std::shared_ptr<std::atomic<size_t>> waiting) : m_waiting(std::move(waiting)) {
    ++*m_waiting;
  }
  WaitCount(const WaitCount&) = delete;
  WaitCount& operator=(const WaitCount&) = delete;
  ~WaitCount() { --*m_waiting; }

 private:
  std::shared_ptr<std::atomic<size_t>> m_waiting;
};

}  // namespace

AsyncMutex::AsyncMutex(asio::any_io_executor executor) : m_token(std::move(executor), 1) {
  // The mutex starts free: without this first token the first lock would wait for ever.
  m_token.try_send(boost::system::error_code{});
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    const WaitCount counted(m_waiting);
    co_await m_token.async_receive(asio::use_awaitable);
  }
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  bool taken = false;
  // The handler runs inside try_receive and only when a token was there, so `taken` is settled on
  // return.
  m_token.try_receive([&](boost::system::error_code) { taken = true; });
  if (!taken) return std::nullopt;
  return Guard(this);
}

void AsyncMutex::release() {
  // Hands the token to the first waiter, or stores it when nobody waits.
  m_token.try_send(boost::system::error_code{});
}

Notify::Notify(asio::any_io_executor executor) : m_channel(std::move(executor), 1) {}

void Notify::notify() {
  m_channel.try_send(boost::system::error_code{});
}

asio::awaitable<void> Notify::wait() {
  co_await m_channel.async_receive(asio::use_awaitable);
}

}  // namespace common

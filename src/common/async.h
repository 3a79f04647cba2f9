#pragma once
// The runtime's asynchronous primitives: a mutex that serves its waiters in order, a notification
// with one stored wake-up, and a one-shot channel. All are safe to use from any thread.
//
// They are built on Asio's concurrent channels, whose waiting operations queue in arrival order
// and honour per-operation cancellation, so they also work inside awaitable-operator races.
// Do not race AsyncMutex::lock: a lock won by the losing branch of a race would be dropped.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace asio = boost::asio;

namespace common {

class AsyncMutex {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        m_owner = std::exchange(other.m_owner, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return m_owner != nullptr; }
    void unlock() {
      if (m_owner != nullptr) std::exchange(m_owner, nullptr)->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : m_owner(owner) {}
    AsyncMutex* m_owner = nullptr;
  };

  explicit AsyncMutex(asio::any_io_executor executor);
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock; waiters are served in the order in which they started waiting.
  asio::awaitable<Guard> lock();
  // Takes the lock only when it is free at once.
  std::optional<Guard> try_lock();
  // The lock() calls that have not got the lock yet: shows that a task has reached its wait.
  size_t waiting() const { return m_waiting->load(); }

 private:
  void release();
  // Holds one token while the mutex is free.
  Channel m_token;
  // Shared with the waits, which can end after the mutex is gone: its destruction cancels them.
  std::shared_ptr<std::atomic<size_t>> m_waiting = std::make_shared<std::atomic<size_t>>(0);
};

// A notification with one stored wake-up: notify() while nobody waits is kept and ends the next
// wait at once; further notifications before that wait are merged into the one.
class Notify {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  explicit Notify(asio::any_io_executor executor);
  void notify();
  // Ends when notified; throws boost::system::system_error when the wait is cancelled.
  asio::awaitable<void> wait();

 private:
  Channel m_channel;
};

// One value, sent at most once. The receiver learns when the sender went away without sending.
template <class T>
class Oneshot {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        m_channel = std::move(other.m_channel);
      }
      return *this;
    }
    ~Sender() { close(); }

    // False when a value was sent already or the receiver is gone.
    bool send(T value) {
      if (!m_channel) return false;
      bool sent = m_channel->try_send(boost::system::error_code{}, std::move(value));
      // Closing would discard the buffered value: let go of the channel instead.
      m_channel.reset();
      return sent;
    }
    explicit operator bool() const { return static_cast<bool>(m_channel); }

   private:
    void close() {
      if (m_channel) std::exchange(m_channel, nullptr)->close();
    }
    std::shared_ptr<Channel> m_channel;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
    // The value, or none when the sender was dropped without sending.
    // Throws boost::system::system_error when the wait is cancelled.
    asio::awaitable<std::optional<T>> receive() {
      auto [ec, value] = co_await m_channel->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
      if (ec) co_return std::nullopt;
      co_return std::optional<T>(std::move(value));
    }

   private:
    std::shared_ptr<Channel> m_channel;
  };

  static std::pair<Sender, Receiver> make(asio::any_io_executor executor) {
    auto channel = std::make_shared<Channel>(std::move(executor), 1);
    return {Sender(channel), Receiver(channel)};
  }
};

// Awaits a race or a join of awaitable operators (`a || b`, `a && b`) with every branch on
// `strand`. The operators start their branches on the awaiting coroutine's executor and cancel
// the losers from the winner's thread; on the runtime's threads without a strand, a loser may be
// finishing at that very moment on another thread (a data race in Asio's cancellation state).
// The branches' own objects (timers, sockets) should belong to the same strand or be thread-safe.
template <class T>
asio::awaitable<T> on_strand(asio::strand<asio::any_io_executor> strand, asio::awaitable<T> group) {
  co_return co_await asio::co_spawn(std::move(strand), std::move(group), asio::use_awaitable);
}

}  // namespace common

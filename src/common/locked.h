#pragma once
// A value behind a plain mutex, reachable only while the mutex is held.
#include <mutex>
#include <utility>

namespace common {

template <class T>
class Locked {
 public:
  class Access {
   public:
    T& operator*() { return *m_value; }
    T* operator->() { return m_value; }

   private:
    friend class Locked;
    Access(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
    std::unique_lock<std::mutex> m_lock;
    T* m_value;
  };

  Locked() = default;
  explicit Locked(T value) : m_value(std::move(value)) {}

  Access lock() { return Access(m_mutex, m_value); }
  // Runs `f` with the value while holding the mutex; keep it short and synchronous.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard guard(m_mutex);
    return std::forward<F>(f)(m_value);
  }

 private:
  std::mutex m_mutex;
  T m_value{};
};

}  // namespace common

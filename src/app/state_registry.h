#pragma once
// Typed shared states of the run: each type is registered once and looked up from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace app {

class StateRegistry {
 public:
  // False when a value of that type is registered already (the first one stays).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_mutex);
    return m_states.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
        .second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(std::type_index(typeid(T)));
    if (it == m_states.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // A state used before it was registered is a broken invariant: the program stops.
  template <class T>
  std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) not_managed(typeid(T).name());
    return value;
  }

 private:
  [[noreturn]] static void not_managed(const char* mangled);
  mutable std::mutex m_mutex;
  std::map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace app

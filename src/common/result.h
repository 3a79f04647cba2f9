#pragma once
// Errors are values: every step that can fail returns a Result, and a Result cannot be dropped
// unseen. A caller that means to ignore a failure says so with (void) and a comment giving the
// reason.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace common {

struct Error {
  std::string message;
};

// tl::expected that the compiler refuses to see discarded, also as the value of a co_await.
template <class T, class E = Error>
class [[nodiscard]] Result : public tl::expected<T, E> {
  using Base = tl::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  // What tl::expected's own members (map, and_then, ...) give back.
  Result(Base base) : Base(std::move(base)) {}
};

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected(Error{std::move(message)});
}

// A broken invariant of the program: prints the message and stops the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace common

// Propagation in one line: on an error the enclosing function returns it; on a value,
// VENTARO_TRY_ASSIGN declares or assigns `lhs` from it. The CO_ forms are for coroutines. `expr` is
// evaluated once and `lhs` may not hold a comma. VENTARO_TRY is one statement; the ASSIGN forms are
// several, so under an `if` they need braces.
#define VENTARO_TRY(expr) VENTARO_TRY_IMPL_(VENTARO_TRY_NAME_(__LINE__), return, expr)
#define VENTARO_CO_TRY(expr) VENTARO_TRY_IMPL_(VENTARO_TRY_NAME_(__LINE__), co_return, expr)
#define VENTARO_TRY_ASSIGN(lhs, expr) VENTARO_TRY_ASSIGN_IMPL_(VENTARO_TRY_NAME_(__LINE__), return, lhs, expr)
#define VENTARO_CO_TRY_ASSIGN(lhs, expr) \
  VENTARO_TRY_ASSIGN_IMPL_(VENTARO_TRY_NAME_(__LINE__), co_return, lhs, expr)

#define VENTARO_TRY_CONCAT_(a, b) a##b
#define VENTARO_TRY_NAME_(line) VENTARO_TRY_CONCAT_(ventaro_try_result_, line)
#define VENTARO_TRY_IMPL_(tmp, ret, expr)                                      \
  do {                                                                         \
    if (auto tmp = (expr); !tmp) ret ::tl::unexpected(std::move(tmp).error()); \
  } while (false)
#define VENTARO_TRY_ASSIGN_IMPL_(tmp, ret, lhs, expr)     \
  auto tmp = (expr);                                      \
  if (!tmp) ret ::tl::unexpected(std::move(tmp).error()); \
  lhs = *std::move(tmp)

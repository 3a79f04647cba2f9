#pragma once
// Errors are values: every step that can fail returns a Result.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace common {

struct Error {
  std::string message;
};

template <class T, class E = Error>
using Result = tl::expected<T, E>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected(Error{std::move(message)}); }

// A broken invariant of the program: prints the message and stops the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace common

#pragma once
// Walks one failure over every request of a road: the road runs on a fresh world with its request
// n failing, for n = 0, 1, 2 ..., until a run no longer reaches request n. Each run checks what the
// failure left.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "support/fake_backend.h"

namespace test {

// More requests than any walked road sends.
inline constexpr size_t MAX_WALK = 64;

inline const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::drop:
      return "drop";
    case Fault::cut_body:
      return "cut_body";
    case Fault::server_error:
      return "server_error";
    case Fault::refuse:
      return "refuse";
    case Fault::commit_then_drop:
      return "commit_then_drop";
  }
  return "?";
}

inline void PrintTo(Fault fault, std::ostream* os) {
  *os << fault_name(fault);
}

inline constexpr Fault ALL_FAULTS[] = {Fault::drop, Fault::cut_body, Fault::server_error, Fault::refuse,
                                       Fault::commit_then_drop};

// `run(n)` builds its world, fails request n, drives the road and checks it, and gives whether the
// failure was reached. Gives the number of runs whose failure was reached.
template <class Run>
size_t walk_failures(Run run) {
  for (size_t n = 0; n < MAX_WALK; ++n) {
    SCOPED_TRACE("failing request " + std::to_string(n));
    const bool reached = run(n);
    if (::testing::Test::HasFatalFailure() || !reached) return n;
  }
  ADD_FAILURE() << "the road still reached its request " << MAX_WALK;
  return MAX_WALK;
}

}  // namespace test

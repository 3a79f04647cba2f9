#pragma once
// Walks one failure over every request of a road: the road runs on a fresh world with its request
// n failing, for n = 0, 1, 2 ..., until a run no longer reaches request n. Each run checks what the
// failure left.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_backend.h"

namespace test {

// More requests than any walked road sends.
inline constexpr size_t MAX_WALK = 64;

inline const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::Drop:
      return "drop";
    case Fault::CutBody:
      return "cut_body";
    case Fault::ServerError:
      return "server_error";
    case Fault::Refuse:
      return "refuse";
    case Fault::CommitThenDrop:
      return "commit_then_drop";
  }
  return "?";
}

inline void PrintTo(Fault fault, std::ostream* os) {
  *os << fault_name(fault);
}

inline constexpr Fault ALL_FAULTS[] = {Fault::Drop, Fault::CutBody, Fault::ServerError, Fault::Refuse,
                                       Fault::CommitThenDrop};

// One walk: a variant of the road, the backend's connections and the manner of the failure.
template <class Variant>
struct WalkCase {
  std::string name;
  Variant variant;
  bool keep_alive;  // of the backend's connections; else one request per connection
  Fault fault;
};
template <class Variant>
void PrintTo(const WalkCase<Variant>& c, std::ostream* os) {
  *os << c.name;
}

// Every variant in every manner, on kept-alive connections and on one connection per request: a
// client resends on a new connection what a kept-alive one lost, which hides a lost answer.
template <class Variant>
std::vector<WalkCase<Variant>> walk_cases(const std::vector<std::pair<std::string, Variant>>& variants) {
  std::vector<WalkCase<Variant>> cases;
  for (Fault fault : ALL_FAULTS) {
    for (bool keep_alive : {true, false}) {
      for (const auto& [name, variant] : variants) {
        cases.push_back({name + (keep_alive ? "_kept_alive_" : "_one_per_request_") + fault_name(fault),
                         variant, keep_alive, fault});
      }
    }
  }
  return cases;
}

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

// Propagation of results: an error leaves the function at once with the same error, a value goes on,
// and the expression is evaluated once; the coroutine forms do the same inside an awaitable.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "common/result.h"

namespace asio = boost::asio;

namespace {

using common::Result;

// A step that fails for negative input and counts how often it ran.
struct Steps {
  // Both fields grow over the life of one Steps, so a test that calls several methods on the same
  // object checks running totals.
  int calls = 0;
  std::vector<std::string> reached;

  Result<int> number(int n) {
    ++calls;
    if (n < 0) return common::fail("negative " + std::to_string(n));
    return n;
  }
  Result<void> check(int n) {
    ++calls;
    if (n < 0) return common::fail("refused " + std::to_string(n));
    return {};
  }
  Result<std::unique_ptr<int>> owned(int n) {
    ++calls;
    if (n < 0) return common::fail("no box");
    return std::make_unique<int>(n);
  }

  Result<int> doubled(int n) {
    VENTARO_TRY_ASSIGN(const int value, number(n));
    reached.push_back("after number");
    return value * 2;
  }
  Result<void> checked_twice(int first, int second) {
    VENTARO_TRY(check(first));
    reached.push_back("after first");
    VENTARO_TRY(check(second));
    reached.push_back("after second");
    return {};
  }
  // An error of a step that gives a value leaves a function that gives none.
  Result<void> value_step_in_void(int n) {
    // The int has nowhere to go in a void result, so only the error is handed on and a value such
    // as 3 is dropped.
    VENTARO_TRY(number(n));
    reached.push_back("after number");
    return {};
  }
  Result<int> unboxed(int n) {
    VENTARO_TRY_ASSIGN(std::unique_ptr<int> box, owned(n));
    return *box + 1;
  }
  Result<int> assigned_twice(int a, int b) {
    int total = 0;
    // Fills a variable that already exists, while the next use declares a new one. Both stand in
    // the same scope, so names the macro brings in for itself must not collide.
    VENTARO_TRY_ASSIGN(total, number(a));
    VENTARO_TRY_ASSIGN(const int more, number(b));
    return total + more;
  }
  // One statement: the `else` belongs to the caller's `if`.
  Result<std::string> branch(bool take, int n) {
    // Braces here would defeat the check: without them, a macro that expanded to several
    // statements would cut the `else` off from this `if`.
    if (take)
      VENTARO_TRY(check(n));
    else
      return std::string("not taken");
    return std::string("taken");
  }
};

std::string message(const Result<void>& r) {
  return r ? "" : r.error().message;
}

TEST(Try, GivesTheFirstErrorAndStopsThere) {
  struct Case {
    const char* name;
    int first;
    int second;
    std::string error;
    std::vector<std::string> reached;
  };
  for (const Case& c : std::vector<Case>{
           {"both pass", 1, 2, "", {"after first", "after second"}},
           {"first fails", -1, 2, "refused -1", {}},
           {"second fails", 1, -2, "refused -2", {"after first"}},
           {"both fail", -1, -2, "refused -1", {}},
       }) {
    SCOPED_TRACE(c.name);
    Steps steps;
    EXPECT_EQ(message(steps.checked_twice(c.first, c.second)), c.error);
    EXPECT_EQ(steps.reached, c.reached);
    // An empty `reached` means the first check failed, after one call. Otherwise the second check
    // ran too, even where it failed: for 1, -2 there is one entry but two calls.
    EXPECT_EQ(steps.calls, c.reached.empty() ? 1 : 2) << "each expression runs once, none after an error";
  }
}

TEST(Try, DropsTheValueOfAStepInAFunctionWithoutOne) {
  Steps steps;
  EXPECT_EQ(message(steps.value_step_in_void(3)), "");
  EXPECT_EQ(message(steps.value_step_in_void(-3)), "negative -3");
  EXPECT_EQ(steps.reached, std::vector<std::string>{"after number"});
}

TEST(Try, IsOneStatementUnderAnIf) {
  Steps steps;
  EXPECT_EQ(steps.branch(true, 1).value(), "taken");
  // `check` would refuse -1, so this answer also shows that the branch not taken is not evaluated.
  EXPECT_EQ(steps.branch(false, -1).value(), "not taken");
  EXPECT_EQ(steps.branch(true, -1).error().message, "refused -1");
}

TEST(TryAssign, DeclaresOrAssignsTheValueAndPassesTheError) {
  Steps steps;
  EXPECT_EQ(steps.doubled(21).value(), 42);
  auto refused = steps.doubled(-4);
  // Ends the test if a value came back, since `error()` below may only be read from a failed
  // result.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "negative -4");
  EXPECT_EQ(steps.reached, std::vector<std::string>{"after number"});
  EXPECT_EQ(steps.calls, 2);

  EXPECT_EQ(steps.unboxed(6).value(), 7) << "a value that can only be moved";
  EXPECT_EQ(steps.unboxed(-1).error().message, "no box");

  EXPECT_EQ(steps.assigned_twice(2, 3).value(), 5);
  EXPECT_EQ(steps.assigned_twice(-2, 3).error().message, "negative -2");
  EXPECT_EQ(steps.assigned_twice(2, -3).error().message, "negative -3");
}

// Another error type passes through unchanged.
struct Code {
  int value = 0;
};
// The error carries the rejected input, so a caller can tell whether it arrived unaltered: -8
// comes back as -8.
Result<int, Code> coded(int n) {
  if (n < 0) return tl::unexpected(Code{n});
  return n;
}
Result<std::string, Code> coded_text(int n) {
  VENTARO_TRY_ASSIGN(const int value, coded(n));
  return std::to_string(value);
}

TEST(TryAssign, KeepsTheErrorType) {
  EXPECT_EQ(coded_text(8).value(), "8");
  EXPECT_EQ(coded_text(-8).error().value, -8);
}

// The coroutine forms, run on an io_context of the test's own.
asio::awaitable<Result<int>> later_number(int n) {
  // Suspends once and resumes from the executor's queue, so the callers' macros are tried across a
  // real suspension and not on a result that is ready at once.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (n < 0) co_return common::fail("late " + std::to_string(n));
  co_return n;
}

// `reached` must outlive the coroutine, which keeps only the pointer. The tests' vectors do,
// because `run` is left only after the task has finished or its io_context is destroyed.
asio::awaitable<Result<void>> later_check(int n, std::vector<int>* reached) {
  VENTARO_CO_TRY(co_await later_number(n));
  reached->push_back(n);
  co_return Result<void>{};
}

asio::awaitable<Result<int>> later_sum(int a, int b, std::vector<int>* reached) {
  VENTARO_CO_TRY_ASSIGN(const int first, co_await later_number(a));
  reached->push_back(first);
  // Starts only after the first number has arrived, so 1, -2 leaves {1} in `reached` and gives
  // "late -2", while -1, 2 leaves it empty.
  VENTARO_CO_TRY_ASSIGN(const int second, co_await later_number(b));
  reached->push_back(second);
  co_return first + second;
}

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run_for(std::chrono::seconds(10));
  // After a timeout nothing drives `io` any more, so `get` would block for good; this check turns
  // that into a test failure.
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    throw std::runtime_error("the task did not finish in time");
  }
  return future.get();
}

TEST(CoTry, PassesErrorsOutOfACoroutine) {
  std::vector<int> reached;
  EXPECT_TRUE(run(later_check(4, &reached)));
  EXPECT_EQ(run(later_check(-4, &reached)).error().message, "late -4");
  EXPECT_EQ(reached, std::vector<int>{4});
}

TEST(CoTryAssign, GivesValuesAndStopsAtTheFirstError) {
  std::vector<int> reached;
  EXPECT_EQ(run(later_sum(1, 2, &reached)).value(), 3);
  EXPECT_EQ(reached, (std::vector<int>{1, 2}));
  reached.clear();
  EXPECT_EQ(run(later_sum(1, -2, &reached)).error().message, "late -2");
  EXPECT_EQ(reached, std::vector<int>{1});
  reached.clear();
  EXPECT_EQ(run(later_sum(-1, 2, &reached)).error().message, "late -1");
  EXPECT_TRUE(reached.empty());
}

}  // namespace

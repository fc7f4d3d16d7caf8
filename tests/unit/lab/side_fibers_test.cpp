/*
 * Checks cooperative tasks that share one thread: run starts them in the order given, and each
 * keeps its turn until it yields or ends. The tasks append to a shared trace or set flags, which
 * the tests read once run has returned. Failures, misuse and separate runners are covered too.
 */
#include "lab/side_fibers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace campaign_desk::lab {
namespace {

TEST(SideFibers, TasksTakeTurnsWhereTheyYieldAndRunOnTheCallingThread) {
  SideFibers fibers;
  std::string trace;
  const auto caller = std::this_thread::get_id();
  bool on_caller = true;
  const std::function<void()> first = [&] {
    trace += "a1 ";
    fibers.yield();
    trace += "a2 ";
    fibers.yield();
    trace += "a3 ";
    // Checked after two yields, so it covers a task that has been switched out and resumed.
    on_caller = on_caller && std::this_thread::get_id() == caller && fibers.in_task();
  };
  const std::function<void()> second = [&] {
    trace += "b1 ";
    fibers.yield();
    trace += "b2 ";  // ends: the first task goes on alone
  };
  EXPECT_FALSE(fibers.in_task());
  fibers.run({&first, &second});
  EXPECT_EQ(trace, "a1 b1 a2 b2 a3 ");
  EXPECT_TRUE(on_caller);
  EXPECT_FALSE(fibers.in_task());

  // The stacks serve the next run from the start; a lone yield comes back.
  trace.clear();
  fibers.run({&second, &first});
  EXPECT_EQ(trace, "b1 a1 b2 a2 a3 ");
}

TEST(SideFibers, AFailureComesOutOnceEveryTaskHasEnded) {
  SideFibers fibers;
  bool other_ended = false;
  const std::function<void()> failing = [&] {
    fibers.yield();
    throw std::runtime_error("side failed");
  };
  const std::function<void()> other = [&] {
    fibers.yield();
    fibers.yield();
    other_ended = true;
  };
  try {
    // The failing task throws on its second turn, while the other still needs a third to set its
    // flag. The flag therefore shows that run kept resuming it before rethrowing.
    fibers.run({&failing, &other});
    FAIL() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "side failed");
  }
  EXPECT_TRUE(other_ended);

  // Misuse is refused rather than switching stacks at random.
  EXPECT_THROW(fibers.yield(), std::logic_error);
  bool nested_refused = false;
  const std::function<void()> nesting = [&] {
    // Caught inside the task, so the refusal does not end it as a failure that the outer run would
    // pass on.
    try {
      fibers.run({&other});
    } catch (const std::logic_error&) {
      nested_refused = true;
    }
  };
  fibers.run({&nesting});
  EXPECT_TRUE(nested_refused);
}

TEST(SideFibers, ATaskOfOneRunnerIsNotATaskOfAnother) {
  SideFibers outer;
  SideFibers inner;
  bool seen_apart = false;
  const std::function<void()> task = [&] { seen_apart = outer.in_task() && !inner.in_task(); };
  outer.run({&task});
  EXPECT_TRUE(seen_apart);
}

}  // namespace
}  // namespace campaign_desk::lab

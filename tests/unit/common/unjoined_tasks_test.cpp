// Tasks on threads nothing joins, waited for until a deadline: the ones still
// running are named, the rest counted finished (a throwing one included).
#include "common/unjoined_tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

TEST(UnjoinedTasks, NamesTheTasksStillRunningAtTheDeadlineInOrder) {
  UnjoinedTasks tasks("test task");
  // Separate gates let the blocked tasks end in the opposite order to their start, three before
  // one.
  std::promise<void> release_one, release_three;
  std::shared_future<void> one = release_one.get_future().share(), three = release_three.get_future().share();
  // The value returned by run is the task's index from 0, the same number wait_for later uses to
  // name it.
  EXPECT_EQ(tasks.run([] {}), 0u);
  EXPECT_EQ(tasks.run([one] { one.wait(); }), 1u);
  EXPECT_EQ(tasks.run([] { throw std::runtime_error("refused"); }), 2u);  // reported, and finished
  EXPECT_EQ(tasks.run([three] { three.wait(); }), 3u);

  // Tasks 1 and 3 cannot end before their gates open, so the wait runs to its deadline; 0 and 2
  // are left out, although 2 ended by throwing.
  EXPECT_EQ(tasks.wait_for(std::chrono::milliseconds(50)), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(tasks.running(), 2u);
  release_three.set_value();
  // Opening the gate only lets the task go on; its thread still needs time to finish, so the count
  // is polled before the zero-length wait below.
  ASSERT_TRUE(testing::wait_until([&] { return tasks.running() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(tasks.wait_for(std::chrono::milliseconds(0)), std::vector<std::size_t>{1});
  release_one.set_value();
  EXPECT_TRUE(tasks.wait_until(UnjoinedTasks::Clock::now() + std::chrono::seconds(10)).empty());
  EXPECT_EQ(tasks.running(), 0u);
}

TEST(UnjoinedTasks, WhatATaskHoldsIsReleasedBeforeItCountsAsFinished) {
  UnjoinedTasks tasks;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  // The move leaves the task as sole owner, so the weak pointer expires only once the task's
  // captures are destroyed.
  tasks.run([held = std::move(held)] {});
  ASSERT_TRUE(tasks.wait_for(std::chrono::seconds(10)).empty());
  EXPECT_TRUE(watch.expired());
}

TEST(UnjoinedTasks, WaitingWithNothingRunReturnsAtOnce) {
  const UnjoinedTasks tasks;
  // The hour is never spent: a wait that slept until its deadline would hang the test here.
  EXPECT_TRUE(tasks.wait_for(std::chrono::hours(1)).empty());
}

}  // namespace
}  // namespace campaign_desk

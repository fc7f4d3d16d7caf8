// Threads kept for reuse: a task never waits for another, an idle thread
// takes the next task, idle threads end, and a task's failure reaches its
// future.
#include "common/reused_threads.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;

TEST(ReusedThreads, TasksRunTogetherEvenWhenEveryThreadIsBusy) {
  ReusedThreads threads(10s);
  // Every task waits until the last one handed over has started: a task
  // queued behind a busy thread would never start, and none would finish.
  constexpr int kTasks = 6;
  std::promise<void> last_started;
  std::shared_future<void> last = last_started.get_future().share();
  std::future<void> done[kTasks];
  for (int i = 0; i + 1 < kTasks; ++i) done[i] = threads.run([last] { last.wait(); });
  done[kTasks - 1] = threads.run([&] { last_started.set_value(); });
  for (auto& future : done) ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(threads.threads(), static_cast<std::size_t>(kTasks));
}

TEST(ReusedThreads, AnIdleThreadTakesTheNextTask) {
  ReusedThreads threads(10s);
  std::thread::id first, second;
  threads.run([&] { first = std::this_thread::get_id(); }).get();
  ASSERT_TRUE(testing::wait_until([&] { return threads.idle_threads() == 1; }, 10s));
  threads.run([&] { second = std::this_thread::get_id(); }).get();
  EXPECT_EQ(first, second);
  EXPECT_EQ(threads.threads(), 1u);
}

TEST(ReusedThreads, IdleThreadsEndAfterTheLimit) {
  ReusedThreads threads(100ms);
  std::future<void> a = threads.run([] {});
  std::future<void> b = threads.run([] { std::this_thread::sleep_for(10ms); });
  a.get();
  b.get();
  EXPECT_TRUE(testing::wait_until([&] { return threads.threads() == 0; }, 10s));
  threads.run([] {}).get();  // and new ones start when needed
}

TEST(ReusedThreads, WhatATaskThrowsReachesItsFuture) {
  ReusedThreads threads(10s);
  std::future<void> failed = threads.run([] { throw std::runtime_error("refused"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
  threads.run([] {}).get();  // the thread survived it
}

TEST(ReusedThreads, TheEndWaitsForRunningTasks) {
  std::promise<void> release;
  std::atomic<bool> finished{false};
  std::thread releaser;
  {
    ReusedThreads threads(10s);
    threads.run([&, gate = release.get_future().share()] {
      gate.wait();
      finished = true;
    });
    releaser = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      release.set_value();
    });
  }
  EXPECT_TRUE(finished);
  releaser.join();  // the promise lives here until its setter is done with it
}

}  // namespace
}  // namespace campaign_desk

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

using LifecycleTest = GrinderTest;

TEST_F(LifecycleTest, StopOnAnIdleGrinderOnlyWarns) {
  grinder->stop();
  EXPECT_EQ(diag_lines(), std::vector<std::string>{warning_line("[acct] 机器人未运行")});
  EXPECT_TRUE(exchange->calls().empty());
}

TEST_F(LifecycleTest, StartOnARunningGrinderOnlyWarns) {
  grinder->start();
  grinder->start();
  EXPECT_TRUE(grinder->running());
  grinder->stop();
  grinder->join_worker();
  const auto lines = diag_lines();
  EXPECT_EQ(count_of(lines, info_line("✅ [acct] Quorlin已启动")), 1u);
  EXPECT_EQ(count_of(lines, warning_line("[acct] 机器人已在运行")), 1u);
  EXPECT_EQ(count_of(lines, info_line("🛑 [acct] 正在停止...")), 1u);
  EXPECT_EQ(count_of(lines, info_line("✅ [acct] 停止信号已发送")), 1u);
  EXPECT_EQ(count_of(lines, info_line("⏹️ [acct] 双吃策略停止")), 1u);
  EXPECT_EQ(exchange->count("set_leverage"), 1u);
  EXPECT_FALSE(grinder->running());
  EXPECT_TRUE(clock->every_sleep_stoppable());
}

TEST_F(LifecycleTest, StopCancelsOnTheCallersThreadAndTheWorkerCancelsOnItsWayOut) {
  std::thread::id stopping_thread;
  run_sleeps(1);  // stop comes from the worker's own thread here
  const auto cancels = exchange->calls_of("cancel_all_orders");
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(exchange->ops().back(), "cancel_all_orders");
  const GrinderRunState state = grinder->state();
  EXPECT_FALSE(state.has_active_orders || state.bid_order_active || state.ask_order_active);

  grinder->start();
  std::thread stopper([&] {
    stopping_thread = std::this_thread::get_id();
    grinder->stop();
  });
  stopper.join();
  grinder->join_worker();
  const auto all = exchange->calls_of("cancel_all_orders");
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const FakeCall& c) { return c.thread == stopping_thread; }));
  // Before its cancel the stop lets a refused sign-in renew at once, back-off or not.
  const auto ops = exchange->ops();
  const auto lifted = std::find(ops.begin(), ops.end(), "renew_at_next_refusal");
  ASSERT_NE(lifted, ops.end());
  EXPECT_NE(std::find(lifted, ops.end(), "cancel_all_orders"), ops.end());
}

// A silenced grinder (the lab's) trades as before but writes nothing to the
// diagnostic log or standard output; its user log still arrives.
TEST_F(LifecycleTest, ASilencedGrinderTradesWithoutDiagnosticOrPrintedLines) {
  grinder->silence_output();
  run_sleeps(3);
  EXPECT_GE(exchange->count("create_order"), 2u);
  EXPECT_EQ(diag_lines(), std::vector<std::string>{});
  EXPECT_EQ(printed.text(), "");
  EXPECT_FALSE(user_lines().empty());
}

TEST_F(LifecycleTest, RestartKeepsTheFiguresAndCountsAgainFromOne) {
  run_sleeps(1);
  run_sleeps(1);
  EXPECT_EQ(exchange->count("set_leverage"), 2u);
  EXPECT_EQ(count_of(diag_lines(), info_line("✅ [acct] 第 1 轮挂单成功")), 2u);  // cycle_count starts at 0 again
  const GrinderRunState state = grinder->state();
  EXPECT_EQ(state.total_cycles, 2);
  EXPECT_NEAR(state.uptime_minutes, 2.0 / 30, 1e-12);
  EXPECT_EQ(state.current_mark_price, 100000);
  EXPECT_EQ(grinder->get_stats().total_cycles, 2);
}

TEST_F(LifecycleTest, StopDuringTheReQuoteDelayEndsTheWaitAtOnce) {
  grinder->update_settings(Json{{"volatility_threshold", 20}, {"reorder_delay", 180}});
  exchange->script("get_symbol_price", 1, reply({{"mark_price", "100000"}}));  // pass 1: the placement uses the probe's
  exchange->script("get_symbol_price", reply({{"mark_price", "100250"}}));     // pass 2: the drift test uses the probe's
  int sleeps = 0;
  run_until_sleep([&](double) { return ++sleeps == 2; });  // the pass's 2 s, then one step of the delay
  EXPECT_EQ(clock->sleeps(), (std::vector<double>{2, 2}));
  EXPECT_GE(clock->interrupted_sleeps(), 1);  // the 1 s after the re-quote returned at once
  const auto lines = diag_lines();
  const auto delay_end = std::find(lines.begin(), lines.end(), info_line("✅ [acct] 延迟结束"));
  const auto stopped = std::find(lines.begin(), lines.end(), info_line("⏹️ [acct] 双吃策略停止"));
  ASSERT_NE(delay_end, lines.end());
  ASSERT_NE(stopped, lines.end());
  EXPECT_LT(delay_end, stopped);
  EXPECT_TRUE(containing(user_lines(), "⏳ 等待市场稳定").empty());
}

TEST_F(LifecycleTest, StopCutsTheGuardSleepsShort) {
  // The probe's answer stops the grinder; the 5, 3 or 2 seconds that follow
  // must not pass.
  struct Case {
    const char* name;
    Answer after_stop;
    double answer_time;
  };
  const Case cases[] = {
      {"time-out, 5 s", fail_timeout("timed out"), 0},
      {"request failure, 3 s", fail_request("reset"), 0},
      {"slow answer, 2 s", slow(*clock, 1.5, reply({{"mark_price", "1"}})), 1.5},
      {"guard opens, 5 s", slow(*clock, 2.5, reply({{"mark_price", "1"}})), 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double started = clock->elapsed();
    clock->clear_sleeps();
    exchange->script("get_symbol_price", [this, answer = c.after_stop](const Json& args) {
      grinder->stop();
      return answer(args);
    });
    grinder->start();
    grinder->join_worker();
    EXPECT_TRUE(clock->sleeps().empty());
    EXPECT_EQ(clock->interrupted_sleeps(), 1);
    EXPECT_DOUBLE_EQ(clock->elapsed() - started, c.answer_time);
  }
  EXPECT_TRUE(clock->every_sleep_stoppable());
}

TEST_F(LifecycleTest, StartRightAfterStopNeverRunsTwoWorkers) {
  // The worker spins through virtual time; each stop catches it mid-pass and
  // the next start must wait for it to leave.
  constexpr int kRuns = 50;
  for (int i = 0; i < kRuns; ++i) {
    grinder->start();
    grinder->stop();
  }
  grinder->join_worker();
  std::vector<std::string> lifecycle;
  for (const auto& line : diag_lines()) {
    if (line == info_line("🚀 [acct] 双吃策略启动")) lifecycle.push_back("start");
    if (line == info_line("⏹️ [acct] 双吃策略停止")) lifecycle.push_back("end");
  }
  ASSERT_EQ(lifecycle.size(), 2u * kRuns);
  for (std::size_t i = 0; i < lifecycle.size(); ++i) EXPECT_EQ(lifecycle[i], i % 2 == 0 ? "start" : "end") << i;
  EXPECT_EQ(exchange->count("set_leverage"), static_cast<std::size_t>(kRuns));
}

TEST_F(LifecycleTest, StopWhileAStartWaitsForThePreviousWorkerTakes) {
  // The previous worker's way out (its last cancel) hangs, so the next start
  // waits for it; a stop in that time must not be lost.
  const auto test_thread = std::this_thread::get_id();
  std::promise<void> exit_cancel_entered;
  std::promise<void> release_exit_cancel;
  auto released = release_exit_cancel.get_future().share();
  std::atomic<bool> held_once{false};
  exchange->set_default("cancel_all_orders", [&, released](const Json&) {
    if (std::this_thread::get_id() != test_thread && !held_once.exchange(true)) {
      exit_cancel_entered.set_value();
      released.wait();
    }
    return Json::array();
  });
  grinder->start();
  grinder->stop();
  exit_cancel_entered.get_future().wait();

  std::thread starter([&] { grinder->start(); });
  // Until the start is pending, a stop only warns; once it is, the stop takes.
  const auto stopping = info_line("🛑 [acct] 正在停止...");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    grinder->stop();
    taken = count_of(diag_lines(), stopping) == 2u;
    if (!taken) std::this_thread::yield();
  }
  release_exit_cancel.set_value();
  starter.join();
  if (!taken) grinder->stop();  // the lost stop left a run going: end it, and fail below
  grinder->join_worker();

  EXPECT_TRUE(taken) << "the stop never took the pending start";
  EXPECT_FALSE(grinder->running());
  const auto lines = diag_lines();
  EXPECT_EQ(count_of(lines, info_line("🚀 [acct] 双吃策略启动")), 1u);  // no second run began
  EXPECT_EQ(count_of(lines, info_line("✅ [acct] Quorlin已启动")), 1u);
}

TEST_F(LifecycleTest, DestroyingARunningGrinderIsSafeAndPrompt) {
  auto finished = std::make_shared<std::promise<std::vector<FakeCall>>>();
  auto calls = finished->get_future();
  auto other_clock = std::make_shared<ManualClock>();
  {
    auto other_exchange = std::make_shared<FakeExchange>(other_clock);
    other_exchange->on_destroy([finished](const std::vector<FakeCall>& recorded) { finished->set_value(recorded); });

    // The worker sits in a request while its grinder is destroyed.
    struct Gate {
      std::mutex mutex;
      std::condition_variable changed;
      bool entered = false;
      bool released = false;
    };
    auto gate = std::make_shared<Gate>();
    other_exchange->script("get_symbol_price", [gate](const Json&) {
      std::unique_lock lock(gate->mutex);
      gate->entered = true;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->released; });
      return Json{{"mark_price", "100000"}};
    });
    auto doomed = std::make_unique<DualCampaignGrinder>(other_exchange, "gone", other_clock);
    doomed->set_log_callback(UserLog().callback());
    doomed->start();
    {
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->entered; });
    }
    doomed.reset();  // must return while the request is still in flight
    {
      std::lock_guard lock(gate->mutex);
      gate->released = true;
    }
    gate->changed.notify_all();
  }
  // The worker holds the last reference; the fake goes when the worker ends.
  ASSERT_EQ(calls.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto recorded = calls.get();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().op, "cancel_all_orders");  // the exit cancel
  EXPECT_TRUE(has_line(diag_lines(), info_line("⏹️ [gone] 双吃策略停止")));
}

TEST_F(LifecycleTest, PlacementsStopAndStatisticsRace) {
  // For ThreadSanitizer: a worker that places and re-quotes in every pass,
  // against readers, settings writers, callback swaps and stop/start.
  exchange->set_default("get_symbol_price", [n = std::make_shared<std::atomic<int>>(0)](const Json&) {
    return Json{{"mark_price", 100000 + 10 * ((*n)++ % 50)}};
  });
  exchange->set_default("get_positions", [n = std::make_shared<std::atomic<int>>(0)](const Json&) {
    return (*n)++ % 40 == 39 ? Json::array({{{"qty", "0.005"}}}) : Json::array();
  });
  // Passes of the worker, to let each round get well into placing.
  std::mutex mutex;
  std::condition_variable progressed;
  int passes = 0;
  clock->on_every_sleep([&](double) {
    {
      std::lock_guard lock(mutex);
      ++passes;
    }
    progressed.notify_all();
  });
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const GrinderStats stats = grinder->get_stats();
      const Json record = stats.to_json();
      EXPECT_EQ(record.size(), 13u);
      (void)grinder->state();
      (void)grinder->running();
    }
  });
  for (int round = 0; round < 20; ++round) {
    grinder->start();
    {
      std::unique_lock lock(mutex);
      const int target = passes + 6;
      progressed.wait(lock, [&] { return passes >= target; });
    }
    std::thread stopper([&] { grinder->stop(); });
    for (int i = 0; i < 10; ++i) {
      grinder->update_settings(Json{{"order_size", i % 2 ? "0.005" : "0.01"}, {"bps_target", 3 + i % 5},
                                    {"leverage", 5 + i}, {"symbol", "BTC-USD"}});
      grinder->set_log_callback(user_log.callback());
      grinder->log_message("tick");
    }
    grinder->stop();
    stopper.join();
    grinder->join_worker();
  }
  done = true;
  reader.join();
  clock->on_every_sleep({});
  EXPECT_FALSE(grinder->running());
  EXPECT_GT(exchange->count("create_order"), 0u);
}

TEST(SystemClock, SleepReturnsOnceStopIsRequested) {
  auto clock = system_clock();
  std::stop_source already;
  already.request_stop();
  clock->sleep(3600, already.get_token());  // returns at once

  std::stop_source later;
  std::thread sleeper([&] { clock->sleep(3600, later.get_token()); });
  later.request_stop();
  sleeper.join();  // would hang for an hour if the stop were not heard

  EXPECT_GT(clock->wall_time(), 1.6e9);
  const auto first = clock->monotonic();
  const auto second = clock->monotonic();
  EXPECT_LE(first, second);
}

}  // namespace
}  // namespace campaign_desk::testing

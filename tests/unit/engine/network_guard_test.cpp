/*
 * Checks how the loop uses a price request as a probe of the network and lets its outcome decide
 * the pass: go on, skip the placement, or cancel the orders and open a guard that holds trading
 * back for 60 seconds. One answer of 2 s or more opens the guard, and so does a time-out that
 * brings the shared error counter to three. Time comes from a manual clock that slow() answers and
 * sleeps move forward, so latencies, pauses and the guard's end are exact numbers. Table tests
 * build a fresh clock, exchange and grinder per case, while the others use the fixture's.
 */
#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

const Json kPrice = {{"mark_price", "100000"}};

using NetworkGuardTest = GrinderTest;

TEST_F(NetworkGuardTest, ProbeTimeDecidesThePass) {
  struct Case {
    double seconds;
    bool pass_goes_on;
    bool opens_guard;
    std::vector<std::string> user;
    std::vector<std::string> diag;
    double sleep;
  };
  // The limits belong to the upper range: 0.999 s still places orders, 1.000 s skips the pass,
  // 1.999 s still just skips, and 2.000 s opens the guard. The sleep grows from 2 to 5 seconds
  // only in the last case.
  const Case cases[] = {
      {0.999, true, false, {"📊 网络延迟: 999ms (优秀)"}, {}, 2},
      {1.000, false, false, {"⚠️ 网络延迟偏高: 1000ms，跳过本轮挂单"}, {warning_line("⚠️ [acct] 网络延迟: 1000ms")}, 2},
      {1.999, false, false, {"⚠️ 网络延迟偏高: 1999ms，跳过本轮挂单"}, {warning_line("⚠️ [acct] 网络延迟: 1999ms")}, 2},
      {2.000, false, true,
       {"🔴 网络延迟过高: 2000ms，触发熔断！", "🛡️ 防御性撤单完成", "⏸️ 熔断器已激活，暂停 60 秒"},
       {error_line("🔴 [acct] 网络熔断: 2000ms")}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    // An open guard or a raised error counter would carry over into the next case, so nothing but
    // the diagnostic log is shared between them.
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    UserLog log;
    fresh.set_log_callback(log.callback());
    diag.clear();
    fresh_exchange->script("get_symbol_price", slow(*fresh_clock, c.seconds, reply(kPrice)));
    GrinderRunState at_first_sleep;
    double first_sleep = 0;
    fresh_clock->on_every_sleep([&](double seconds) {
      // Zero marks that no sleep has been seen yet. The state is copied before stop(), so the
      // checks see what the pass itself left behind.
      if (first_sleep == 0) {
        first_sleep = seconds;
        at_first_sleep = fresh.state();
        fresh.stop();
      }
    });
    fresh.start();
    fresh.join_worker();

    EXPECT_EQ(first_sleep, c.sleep);
    EXPECT_EQ(fresh_exchange->count("create_order") > 0, c.pass_goes_on);
    EXPECT_EQ(fresh_exchange->count("get_maker_points") > 0, c.pass_goes_on);
    EXPECT_EQ(at_first_sleep.network_circuit_breaker, c.opens_guard);
    if (c.opens_guard) {
      // The clock has moved on by the 5-second sleep, so taking 5 off gives the moment of opening.
      // Counted from the start, the guard opens at 2 s, the clock reads 7 s, and the guard lasts
      // until 7 - 5 + 60 = 62 s.
      EXPECT_EQ(at_first_sleep.circuit_breaker_until, fresh_clock->wall_time() - 5 + 60);
    }
    auto user = log.lines();
    user.erase(user.begin());  // the leverage line
    // Placement lines follow the latency line when the pass goes on, so only the first is kept. In
    // the other cases the whole list is compared, and an extra line would fail the test.
    if (c.pass_goes_on) user.resize(1);
    EXPECT_EQ(user, c.user);
    for (const auto& line : c.diag) EXPECT_TRUE(has_line(diag_lines(), line)) << line;
  }
}

TEST_F(NetworkGuardTest, SlowAnswerCancelsButKeepsTheSideFlags) {
  exchange->script("get_symbol_price", 2, reply(kPrice));  // first pass: probe and placement
  // Queued behind the two fast answers, this one meets the probe of the second pass, when both
  // quotes already rest.
  exchange->script("get_symbol_price", slow(*clock, 2.5, reply(kPrice)));
  GrinderRunState opened;
  run_until_sleep([&](double seconds) {
    // The first pass ends in a shorter sleep, which is let through; 5 seconds is the pause after
    // the guard has opened.
    if (seconds != 5) return false;
    opened = grinder->state();
    return true;
  });
  EXPECT_TRUE(opened.network_circuit_breaker);
  EXPECT_FALSE(opened.has_active_orders);
  // The guard's cancel clears has_active_orders alone, whereas a successful cancel_all_orders()
  // clears the two side flags as well.
  EXPECT_TRUE(opened.bid_order_active);
  EXPECT_TRUE(opened.ask_order_active);
  EXPECT_TRUE(has_line(user_lines(), "🔴 网络延迟过高: 2500ms，触发熔断！"));
}

TEST_F(NetworkGuardTest, FailedDefensiveCancelIsLoggedAndTheGuardOpensAnyway) {
  exchange->script("get_symbol_price", slow(*clock, 3, reply(kPrice)));
  exchange->script("cancel_all_orders", fail_request("Connection refused"));
  GrinderRunState opened;
  run_until_sleep([&](double) {
    opened = grinder->state();
    return true;
  });
  EXPECT_TRUE(opened.network_circuit_breaker);
  // This line carries no account name, unlike the other diagnostic lines of the guard.
  EXPECT_TRUE(has_line(diag_lines(), error_line("防御性撤单失败: Connection refused")));
  EXPECT_FALSE(has_line(user_lines(), "🛡️ 防御性撤单完成"));
  EXPECT_TRUE(has_line(user_lines(), "⏸️ 熔断器已激活，暂停 60 秒"));
}

// Follows the guard from opening to recovery. Uptime is worked out from passes at 30 to the
// minute, not read from the clock, so 30 passes give 1.0 although more than 60 seconds have gone
// by.
TEST_F(NetworkGuardTest, OpenGuardSendsNothingFor60SecondsThenRecovers) {
  exchange->script("get_symbol_price", slow(*clock, 2, reply(kPrice)));  // opens at 2 s, until 62 s
  std::vector<double> sleeps_while_open;
  GrinderRunState at_recovery;
  int recoveries = 0;
  run_until_sleep([&](double seconds) {
    // Sleeps are collected while the guard is open. The first sleep with it closed belongs to the
    // recovery pass, and its state is kept before the run ends.
    if (grinder->state().network_circuit_breaker) {
      sleeps_while_open.push_back(seconds);
      return false;
    }
    at_recovery = grinder->state();
    return ++recoveries == 1;
  });
  // 5 s after opening, then 2 s per pass until the first pass past 62 s.
  std::vector<double> expected = {5};
  // The first sleep ends at 7 s. Passes at 7, 9 and so on up to 61 s are 28 in number and find the
  // guard open; the next, at 63 s, is the first one past 62.
  expected.insert(expected.end(), 28, 2.0);
  EXPECT_EQ(sleeps_while_open, expected);
  for (const auto& call : exchange->calls()) {
    if (call.op == "set_leverage") continue;
    EXPECT_TRUE(call.at <= 2 || call.at >= 63) << call.op << " at " << call.at;
  }
  EXPECT_TRUE(has_line(user_lines(), "✅ 网络熔断器已恢复，继续交易"));
  EXPECT_TRUE(has_line(diag_lines(), info_line("✅ [acct] 网络熔断器恢复")));
  EXPECT_EQ(at_recovery.consecutive_network_errors, 0);
  EXPECT_EQ(exchange->count("create_order"), 2u);  // the recovery pass probes and places
  // Every pass counts, open guard or not: 1 + 28 + 1 passes.
  EXPECT_NEAR(at_recovery.uptime_minutes, 30.0 / 30, 1e-9);
}

TEST_F(NetworkGuardTest, FailuresShareOneCounter) {
  // Outcomes of the probe, pass by pass: T time-out, E other request
  // failure, F fast, S slow (1.5 s). Each pass here has one sleep.
  struct Case {
    std::string outcomes;
    std::vector<std::int64_t> counter;  // after each pass
    std::vector<bool> open;
    std::vector<double> sleeps;
  };
  // Time-outs and other failures raise the same counter, a fast answer sets it to 0 and a slow one
  // leaves it alone. In TSTT it goes 1, 1, 2, and the third time-out opens the guard and resets it
  // to 0. Only a time-out opens the guard: EET does so on its last outcome, while EEE reaches 3
  // with the guard still closed.
  const Case cases[] = {
      {"TTT", {1, 2, 0}, {false, false, true}, {5, 5, 5}},
      {"TFT", {1, 0, 1}, {false, false, false}, {5, 2, 5}},
      {"TSTT", {1, 1, 2, 0}, {false, false, false, true}, {5, 2, 5, 5}},
      {"EET", {1, 2, 0}, {false, false, true}, {3, 3, 5}},
      {"EEE", {1, 2, 3}, {false, false, false}, {3, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcomes);
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    UserLog log;
    fresh.set_log_callback(log.callback());
    fresh_exchange->set_default("create_order", reply({{"code", 1}}));  // no orders rest: every pass probes alike
    for (char outcome : c.outcomes) {
      if (outcome == 'T') fresh_exchange->script("get_symbol_price", fail_timeout("timed out"));
      if (outcome == 'E') fresh_exchange->script("get_symbol_price", fail_status(502, "Bad Gateway"));
      if (outcome == 'S') fresh_exchange->script("get_symbol_price", slow(*fresh_clock, 1.5, reply(kPrice)));
      if (outcome == 'F') fresh_exchange->script("get_symbol_price", reply(kPrice));  // the placement reuses it
    }
    std::vector<std::int64_t> counter;
    std::vector<bool> open;
    std::vector<double> sleeps;
    fresh_clock->on_every_sleep([&](double seconds) {
      const GrinderRunState state = fresh.state();
      counter.push_back(state.consecutive_network_errors);
      open.push_back(state.network_circuit_breaker);
      sleeps.push_back(seconds);
      // With one sleep per pass, stopping at this count uses up each scripted outcome and leaves
      // one entry per outcome in the three lists.
      if (sleeps.size() == c.outcomes.size()) fresh.stop();
    });
    fresh.start();
    fresh.join_worker();
    EXPECT_EQ(counter, c.counter);
    EXPECT_EQ(open, c.open);
    EXPECT_EQ(sleeps, c.sleeps);
    const std::size_t timeouts = static_cast<std::size_t>(std::count(c.outcomes.begin(), c.outcomes.end(), 'T'));
    EXPECT_EQ(containing(log.lines(), "🔴 网络超时，连续错误: ").size(), timeouts);
  }
}

TEST_F(NetworkGuardTest, ThirdTimeoutLinesAndCancel) {
  exchange->script("get_symbol_price", 3, fail_timeout("timed out"));
  run_sleeps(3);
  EXPECT_EQ(user_lines(), (std::vector<std::string>{"⚙️ 杠杆设置为 10x", "🔴 网络超时，连续错误: 1",
                                                    "🔴 网络超时，连续错误: 2", "🔴 网络超时，连续错误: 3",
                                                    "🔴 连续超时触发熔断！"}));
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(has_line(diag_lines(), error_line(fmt::format("🔴 [acct] 网络超时 (#{})", n))));
  // The guard's cancel, then the one of stop and the one on the way out.
  EXPECT_EQ(exchange->count("cancel_all_orders"), 3u);
  // A scripted time-out takes no clock time, so the third one falls after two sleeps of 5 seconds,
  // at 10 s.
  EXPECT_EQ(exchange->calls_of("cancel_all_orders").front().at, 10);
}

TEST_F(NetworkGuardTest, OtherRequestFailureLine) {
  exchange->script("get_symbol_price", fail_status(502, "Bad Gateway"));
  run_sleeps(1);
  EXPECT_TRUE(has_line(diag_lines(), error_line("🔴 [acct] 网络错误: 502 Server Error: Bad Gateway for url: "
                                                "https://perps.example/api/new_order")));
  EXPECT_EQ(clock->sleeps(), std::vector<double>{3});
}

TEST_F(NetworkGuardTest, LatencyLineIsPacedByCycleCount) {
  struct Case {
    const char* name;
    bool accept_orders;
    bool drift_every_pass;
    int sleeps;
    std::size_t latency_lines;
  };
  // The last case takes 61 passes: odd ones place and even ones find the price moved. Pass 1
  // writes the line at count 0, pass 59 makes the 30th placement, and passes 60 and 61 both start
  // at count 30, which gives three lines.
  const Case cases[] = {
      // No placement succeeds: cycle_count stays 0 and every pass writes the line.
      {"no placement", false, false, 10, 10},
      // Quotes rest after the first pass: cycle_count 1 from then on.
      {"steady", true, false, 10, 1},
      // A placement every second pass: the line returns at cycle_count 30,
      // in the drift pass after the 30th placement and the placement pass after it.
      {"re-quoting", true, true, 2 * 30 + 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    UserLog log;
    fresh.set_log_callback(log.callback());
    if (!c.accept_orders) fresh_exchange->set_default("create_order", reply({{"code", 1}}));
    if (c.drift_every_pass) {
      // The counter sits behind a shared pointer so that copies of the callback go on with the
      // same price series: 100000, 100100, 100200 and so on.
      auto step = std::make_shared<std::atomic<int>>(0);
      fresh_exchange->set_default("get_symbol_price", [step](const Json&) {
        return Json{{"mark_price", 100000 + 100 * (*step)++}};
      });
    }
    int seen = 0;
    fresh_clock->on_every_sleep([&](double) {
      if (++seen == c.sleeps) fresh.stop();  // one sleep per pass here
    });
    fresh.start();
    fresh.join_worker();
    EXPECT_EQ(containing(log.lines(), "📊 网络延迟: ").size(), c.latency_lines);
  }
}

}  // namespace
}  // namespace campaign_desk::testing

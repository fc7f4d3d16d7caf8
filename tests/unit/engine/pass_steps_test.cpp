/*
 * Runs the grinder's worker loop against a scripted exchange and a manual clock, and judges each
 * pass by the calls it sent, the sleeps it asked for and the lines it logged. Scripted answers are
 * used up in call order, so the order of the script lines is the order of the passes, while a
 * set_default answer goes on serving. The sleep length tells where the loop stands: 2 s after an
 * ordinary pass or inside a wait, 0.5 s between cancel retries, 1 s at the end of a re-quote, 5 s
 * after a pass that failed. Tests stop the loop from the sleep hook, so state that the stop's own
 * cancel would change has to be copied there first.
 */
#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "common/number_text.h"
#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

// The mark travels as text, and tests later compare current_mark_price with the same double by ==,
// so the text must read back to exactly the value given.
Json price_of(double mark) { return {{"mark_price", shortest_number_text(mark)}}; }

// ---- hedge and quiet period ----------------------------------------------------------

using QuietPeriodTest = GrinderTest;

TEST_F(QuietPeriodTest, HedgeInTheLoopClearsOrdersAndSleepsTwice) {
  // Scripted once, so the position is there for the first look only. The quantity is a number here
  // and a text in the next tests; both forms have to be understood.
  exchange->script("get_positions", reply(Json::array({{{"qty", 0.005}, {"entry_price", 100000}}})));
  run_sleeps(2);
  EXPECT_EQ(clock->sleeps(), (std::vector<double>{2, 2}));  // the hedge's own, then the pass's
  EXPECT_TRUE(has_line(diag_lines(), info_line("🔄 [acct] 平仓后重新挂单...")));
  // Both sleeps belong to the pass that closed the position. That pass ends without quoting,
  // although its line already speaks of placing again; the quotes are left to the next pass.
  EXPECT_EQ(exchange->count("create_order"), 0u);
}

TEST_F(QuietPeriodTest, NoQuotesUntilTheCooldownEndsThenQuotesInTheSamePass) {
  grinder->update_settings(Json{{"position_close_cooldown", 300}});
  exchange->script("get_positions", reply(Json::array({{{"qty", "-0.005"}, {"entry_price", "100000"}}})));
  // Taken at the first sleep that shows a close time. It can't be read after the run, because the
  // end of the quiet period sets the field back to 0.
  double closed_at = 0;
  run_until_sleep([&](double) {
    if (closed_at == 0) closed_at = grinder->state().last_position_close_time;
    return exchange->count("create_order") > 0;
  });
  // The state holds wall-clock time and the recorded calls hold seconds since the manual clock's
  // start at 1,700,000,000, so the start is taken off to compare the two.
  const double close_elapsed = closed_at - 1'700'000'000.0;
  const auto orders = exchange->calls_of("create_order");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_GE(orders[0].at, close_elapsed + 300);
  EXPECT_LT(orders[0].at, close_elapsed + 302);  // the first pass past the end places
  EXPECT_EQ(count_of(user_lines(), "✅ 静默期结束，恢复挂单"), 1u);
  EXPECT_TRUE(has_line(diag_lines(), info_line("✅ [acct] 静默期结束")));
  // Clearing the close time is what ends the quiet period for good; left set, later passes would
  // find the same period again and repeat the line counted above.
  EXPECT_EQ(grinder->state().last_position_close_time, 0);
  // Quiet passes still probe, fetch the figures and look for a position, but
  // ask for no open orders.
  for (const auto& call : exchange->calls_of("get_open_orders")) EXPECT_GE(call.at, close_elapsed + 300);

  // Remaining-time lines every 30 quiet passes (cycle_count 0, 30, 60, ...).
  const auto remaining = containing(user_lines(), "⏸️ 静默期剩余: ");
  ASSERT_EQ(remaining.size(), 5u);
  EXPECT_EQ(remaining[0], "⏸️ 静默期剩余: 4.9 分钟");  // 296 s left in the pass after the close
  EXPECT_EQ(remaining[1], "⏸️ 静默期剩余: 3.9 分钟");
}

// With the default cooldown of 0 no quiet period starts, so nothing resets the close time and no
// quiet line is written. The third sleep ends the second pass, which has already placed both
// quotes. The position here has no entry_price, and it is closed all the same.
TEST_F(QuietPeriodTest, WithoutCooldownTheCloseTimeStays) {
  exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}}})));
  run_sleeps(3);
  EXPECT_GT(grinder->state().last_position_close_time, 0);
  EXPECT_EQ(exchange->count("create_order"), 2u);
  EXPECT_TRUE(containing(user_lines(), "静默期").empty());
}

// ---- balance stop -----------------------------------------------------------------------

using BalanceTest = GrinderTest;

TEST_F(BalanceTest, BelowTenWithNoOrdersEndsTheLoop) {
  // The balance may come as text, as a number or not at all. A missing field counts as too little
  // and ends the loop, unlike the null in the next test, which counts as a failed query.
  const Json low_balances[] = {{{"cross_available", "9.99"}}, {{"cross_available", 9.99}}, Json::object()};
  for (const auto& balance : low_balances) {
    SCOPED_TRACE(balance.dump());
    diag.clear();
    user_log.clear();
    // One grinder is started three times, so logs and calls are emptied first; otherwise the
    // counts and the last-line checks would include the runs before.
    exchange->clear_calls();
    exchange->script("get_balance", reply(balance));
    grinder->start();
    // No stop is asked for: the join returns only because the worker leaves its loop on its own.
    grinder->join_worker();  // ends by itself
    EXPECT_FALSE(grinder->running());
    EXPECT_EQ(exchange->count("create_order"), 0u);
    EXPECT_EQ(exchange->count("cancel_all_orders"), 1u);  // on the way out
    const auto user = user_lines();
    ASSERT_GE(user.size(), 2u);
    EXPECT_EQ(user[user.size() - 2], "❌ 余额不足且无挂单，停止脚本");
    EXPECT_EQ(user.back(), "💡 请充值后重新启动");
    const auto lines = diag_lines();
    // The balance stop, then the exit steps ("Quorlin已启动" from the starting
    // thread may land anywhere in between).
    const auto stop_line = std::find(lines.begin(), lines.end(), error_line("❌ [acct] 余额不足且无挂单，停止脚本"));
    const auto exit_line = std::find(lines.begin(), lines.end(), info_line("⏹️ [acct] 双吃策略停止"));
    ASSERT_NE(stop_line, lines.end());
    ASSERT_NE(exit_line, lines.end());
    EXPECT_LT(stop_line, exit_line);
    // Stopping a grinder that already ended only warns. The cancel count stays at 1, so the exit's
    // cancel is not sent a second time.
    grinder->stop();
    EXPECT_EQ(diag_lines().back(), warning_line("[acct] 机器人未运行"));
    EXPECT_EQ(exchange->count("cancel_all_orders"), 1u);
  }
}

TEST_F(BalanceTest, TenOrAFailedQueryGoesOnToPlace) {
  // Exactly 10 is enough, as text or number. A failed query or a null tells nothing about the
  // balance, so it is logged and the pass goes on to quote instead of ending the loop.
  const Answer answers[] = {reply({{"cross_available", "10"}}), reply({{"cross_available", 10}}),
                            fail_request("Connection reset"), reply({{"cross_available", nullptr}})};
  for (const auto& answer : answers) {
    exchange->clear_calls();
    exchange->script("get_balance", answer);
    run_sleeps(1);  // the previous run's exit cancel left nothing resting
    EXPECT_EQ(exchange->count("create_order"), 2u);
  }
  // The diagnostic log is not emptied between the four runs, so these lines may come from any of
  // them.
  EXPECT_TRUE(has_line(diag_lines(), warning_line("查询余额失败: Connection reset")));
  EXPECT_TRUE(has_line(diag_lines(), warning_line("查询余额失败: cross_available is not a number: null")));
  EXPECT_TRUE(has_line(diag_lines(), info_line("🔄 [acct] 第 1 轮 - 准备挂单")));
  EXPECT_TRUE(has_line(diag_lines(), info_line("✅ [acct] 第 1 轮挂单成功")));
}

// ---- drift and re-quote ----------------------------------------------------------------------

using DriftTest = GrinderTest;

TEST_F(DriftTest, OnlyADriftAboveTheThresholdReQuotes) {
  // Computed with calculate_bps instead of written as 0.5, so that rounding can't put the mark of
  // pass 2 a hair to either side of the threshold. Equal must not re-quote; only more does.
  grinder->update_settings(Json{{"price_adjust_threshold", DualCampaignGrinder::calculate_bps(100005, 100000)}});
  // One price read a pass: the placement and the drift test use the probe's answer.
  exchange->script("get_symbol_price", reply(price_of(100000)));     // pass 1: placed around it
  exchange->script("get_symbol_price", reply(price_of(100005)));     // pass 2: exactly the threshold
  exchange->script("get_symbol_price", reply(price_of(100005.01)));  // pass 3: just above
  run_until_sleep([](double seconds) { return seconds == 1; });
  // Two ordinary passes, then the 1 s that closes a re-quote. The drift of pass 3 is 5.01 /
  // 100000, or 0.501 bps, which the lines below show as 0.5.
  EXPECT_EQ(clock->sleeps(), (std::vector<double>{2, 2, 1}));
  EXPECT_EQ(grinder->state().current_mark_price, 100005.01);
  EXPECT_TRUE(has_line(user_lines(), "📉 价格变化 0.5 bps，重新挂单"));
  EXPECT_TRUE(has_line(diag_lines(), info_line("🔄 [acct] 价格变化 0.5 bps，取消订单...")));
  EXPECT_TRUE(has_line(diag_lines(), info_line("✅ [acct] 所有订单已取消，进入下一轮")));
  EXPECT_FALSE(grinder->state().has_active_orders);
}

TEST_F(DriftTest, MarkPriceMissingOrZeroSkipsTheTest) {
  // Placing before the run gives the first pass resting quotes and a reference price, so a drift
  // could be measured from the start.
  ASSERT_TRUE(grinder->place_dual_orders());
  const Json answers[] = {Json::object(), {{"mark_price", ""}}, {{"mark_price", 0}}, {{"last_price", "90000"}}};
  for (const auto& answer : answers) {
    exchange->script("get_symbol_price", reply(price_of(100000)));
    exchange->script("get_symbol_price", reply(answer));
  }
  run_sleeps(4);
  // A re-quote would show as a 1 s sleep. With no usable mark there is no distance to measure, so
  // the quotes and the reference of 100000 stay as they are.
  EXPECT_EQ(clock->sleeps(), (std::vector<double>{2, 2, 2, 2}));
  EXPECT_EQ(exchange->count("create_order"), 2u);  // only the placement before the run
  EXPECT_EQ(grinder->state().current_mark_price, 100000);
}

TEST_F(DriftTest, ReQuoteDelayAndCountdownLines) {
  // delay_steps counts the 2 s sleeps the delay is cut into, and countdown holds the user lines
  // expected while it runs.
  struct Case {
    std::int64_t reorder_delay;
    double drift_bps;
    std::vector<std::string> countdown;
    int delay_steps;
    std::vector<std::string> volatility_user;
    std::vector<std::string> delay_info;
  };
  const std::string big = "🛡️ 波动较大(25.0 bps ≥ 20.0 bps)，启用延迟保护";
  const std::string small = "⚡ 波动较小(15.0 bps < 20.0 bps)，立即重挂";
  // The delay is rounded up to whole steps: 30 s takes 15, and 61 s takes 31. A countdown line
  // comes when a whole minute is left, but not at the start or the end, so 180 s gives 120 and 60,
  // while 61 s runs through odd remainders and gives none. A drift at or over 20 bps is reported
  // as large even when the delay is 0; below 20 bps a set delay is skipped.
  const Case cases[] = {
      {30, 25, {}, 15, {big}, {info_line("✅ [acct] 延迟结束")}},
      {61, 25, {}, 31, {big}, {info_line("✅ [acct] 延迟结束")}},
      {120, 25, {"⏳ 等待市场稳定: 60 秒"}, 60, {big}, {info_line("✅ [acct] 延迟结束")}},
      {180, 25, {"⏳ 等待市场稳定: 120 秒", "⏳ 等待市场稳定: 60 秒"}, 90, {big}, {info_line("✅ [acct] 延迟结束")}},
      {0, 25, {}, 0, {big}, {}},
      {120, 15, {}, 0, {small}, {info_line("⚡ [acct] 波动较小，跳过延迟，立即重挂")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reorder_delay << " s, " << c.drift_bps << " bps");
    // Each case gets its own clock, exchange and grinder, so no sleep, reference price or resting
    // quote carries over to the next one.
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    UserLog log;
    fresh.set_log_callback(log.callback());
    diag.clear();
    fresh.update_settings(Json{{"volatility_threshold", 20}, {"reorder_delay", c.reorder_delay}});
    fresh_exchange->script("get_symbol_price", reply(price_of(100000)));  // pass 1: placed around it
    // 25 bps on 100000 gives a mark of 100250, and 15 bps gives 100150; both are far beyond the
    // default re-quote threshold of 0.5.
    fresh_exchange->script("get_symbol_price", reply(price_of(100000 * (1 + c.drift_bps / 10000))));
    std::vector<double> sleeps;
    fresh_clock->on_every_sleep([&](double seconds) {
      sleeps.push_back(seconds);
      // The 1 s sleep comes after the delay, so stopping here lets every delay step run and be
      // recorded.
      if (seconds == 1) fresh.stop();
    });
    fresh.start();
    fresh.join_worker();

    // For the 30 s case this makes 2, then fifteen times 2, then 1: seventeen sleeps in all.
    std::vector<double> expected = {2};  // the first pass placed
    expected.insert(expected.end(), c.delay_steps, 2.0);
    expected.push_back(1);
    EXPECT_EQ(sleeps, expected);
    EXPECT_EQ(containing(log.lines(), "⏳ 等待市场稳定"), c.countdown);
    std::vector<std::string> volatility = containing(log.lines(), "波动较");
    EXPECT_EQ(volatility, c.volatility_user);
    for (const auto& line : c.delay_info) EXPECT_TRUE(has_line(diag_lines(), line)) << line;
    EXPECT_EQ(containing(diag_lines(), "延迟结束").size(), c.delay_steps > 0 ? 1u : 0u);
    // The reference moves to the new mark whether or not a delay was served.
    EXPECT_EQ(fresh.state().current_mark_price, 100000 * (1 + c.drift_bps / 10000));
  }
}

// After its cancel a re-quote asks for the open orders. While some remain it cancels again, sleeps
// 0.5 s and asks again, up to ten times; after that it warns and moves on.
TEST_F(DriftTest, CancelConfirmationGivesUpAfterTenRetries) {
  struct Case {
    int checks_with_orders;
    int recancels;
    std::string last_line;
  };
  // With 10 checks the eleventh query does find nothing, yet the outcome is still the timeout
  // line: the retry counter decides, not the last answer.
  const Case cases[] = {
      {0, 0, info_line("✅ [acct] 所有订单已取消，进入下一轮")},
      {2, 2, info_line("✅ [acct] 所有订单已取消，进入下一轮")},
      {10, 10, warning_line("⚠️ [acct] 取消订单超时")},  // the counter reached 10
      {11, 10, warning_line("⚠️ [acct] 取消订单超时")},
      {50, 10, warning_line("⚠️ [acct] 取消订单超时")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checks_with_orders);
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    diag.clear();
    fresh.set_log_callback(UserLog().callback());
    // While these quotes are taken as resting, a pass doesn't ask for open orders by itself, so
    // each query counted below is a cancel confirmation. The calls are cleared next to leave the
    // placement out of the counts.
    ASSERT_TRUE(fresh.place_dual_orders());
    fresh_exchange->clear_calls();
    fresh_exchange->script("get_symbol_price", reply(price_of(100000)));
    fresh_exchange->script("get_symbol_price", reply(price_of(100100)));
    fresh_exchange->script("get_open_orders", c.checks_with_orders, reply({{"result", Json::array({{{"id", 7}}})}}));
    std::vector<double> sleeps;
    fresh_clock->on_every_sleep([&](double seconds) {
      sleeps.push_back(seconds);
      if (seconds == 1) fresh.stop();
    });
    fresh.start();
    fresh.join_worker();

    // One query for each retry plus the one that ends the loop: 0 gives 1, 2 gives 3, and both 10
    // and 50 give 11.
    const int asked = std::min(c.checks_with_orders, 10) + 1;
    EXPECT_EQ(fresh_exchange->count("get_open_orders"), static_cast<std::size_t>(asked));
    // The first cancel, the retries, then stop's and the exit's.
    EXPECT_EQ(fresh_exchange->count("cancel_all_orders"), static_cast<std::size_t>(1 + c.recancels + 2));
    EXPECT_EQ(containing(diag_lines(), "仍有订单，继续取消").size(), static_cast<std::size_t>(c.recancels));
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.5), c.recancels);
    EXPECT_TRUE(has_line(diag_lines(), c.last_line));
    // The reference moves on even after a timeout, so the next drift is measured from the new
    // mark.
    EXPECT_EQ(fresh.state().current_mark_price, 100100);
  }
}

// A failed cancel request doesn't settle whether orders still rest; the open-order query after it
// does. Only an answer showing none frees the next pass to place.
TEST_F(DriftTest, ACancelThatFailedYetLeftNothingRestingLetsTheNextPassQuote) {
  struct Case {
    const char* name;
    Answer confirmation;  // the open-order query after the failed cancel
    std::size_t orders_next_pass;
  };
  const Case cases[] = {
      {"the exchange shows none", reply({{"result", Json::array()}}), 2},
      // Orders may still rest: they stay taken as the quotes, so nothing is placed on top.
      {"the query fails", fail_request(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    fresh.set_log_callback(UserLog().callback());
    ASSERT_TRUE(fresh.place_dual_orders());
    fresh_exchange->clear_calls();
    fresh_exchange->script("get_symbol_price", reply(price_of(100000)));
    fresh_exchange->script("get_symbol_price", reply(price_of(100100)));
    fresh_exchange->script("cancel_all_orders", fail_request("connection closed before the answer"));
    fresh_exchange->script("get_open_orders", c.confirmation);
    bool requoted = false;
    fresh_clock->on_every_sleep([&](double seconds) {
      // Checked before the flag is set: the 1 s sleep only raises the flag and the sleep after it
      // stops. Swapped, the run would end at the re-quote and never reach the pass under test.
      if (requoted) fresh.stop();  // the pass after the re-quote
      requoted = requoted || seconds == 1;
    });
    fresh.start();
    fresh.join_worker();
    EXPECT_EQ(fresh_exchange->count("create_order"), c.orders_next_pass);
  }
}

// ---- orders found on the exchange -----------------------------------------------------------

using ExistingOrdersTest = GrinderTest;

// Builds an open-orders answer from side and price pairs, with ids counted from 1 and prices as
// text.
Json resting(std::initializer_list<std::pair<const char*, const char*>> orders) {
  Json result = Json::array();
  int id = 1;
  for (const auto& [side, price] : orders) result.push_back({{"id", id++}, {"side", side}, {"price", price}});
  return {{"result", result}};
}

TEST_F(ExistingOrdersTest, AnEarlierRunsQuotePairIsTakenOverAroundTheMarkAndReQuotedOnDrift) {
  exchange->script("get_open_orders", reply(resting({{"buy", "99950.00"}, {"sell", "100050.00"}})));
  exchange->script("get_symbol_price", reply(price_of(100000)));  // pass 1: adopted around it
  // A default, not a script entry, so the mark stays at 100030 for however many reads follow the
  // first.
  exchange->set_default("get_symbol_price", reply(price_of(100030)));  // 3 bps on: beyond the 0.5 threshold
  GrinderRunState adopted;
  int sleeps = 0;
  run_until_sleep([&](double seconds) {
    // Copied at the end of pass 1, because the re-quote in pass 2 and the stop both cancel and
    // would clear the flags being checked.
    if (++sleeps == 1) adopted = grinder->state();
    return seconds == 1;  // the end of the re-quote
  });
  EXPECT_EQ(adopted.current_mark_price, 100000);
  EXPECT_TRUE(adopted.bid_order_active && adopted.ask_order_active && adopted.has_active_orders);
  // The run ends with the re-quote's cancel, before a pass could place, so any order counted here
  // would have been put on top of the adopted pair.
  EXPECT_EQ(exchange->count("create_order"), 0u);
  EXPECT_TRUE(has_line(user_lines(), "📋 启动时账户已有 2 个挂单、0 个持仓"));
  EXPECT_TRUE(has_line(user_lines(), "🔎 发现 2 个上次运行留下的订单，已接管为本账户的报价（参考价 $100000.00）"));
  EXPECT_TRUE(has_line(user_lines(), "📉 价格变化 3.0 bps，重新挂单"));
  EXPECT_EQ(grinder->state().current_mark_price, 100030);
}

TEST_F(ExistingOrdersTest, APositionOpenAtTheStartIsCountedThoughTheHedgeClosedIt) {
  // Shared by both answers: the position is reported until close_position is called and is gone
  // from then on. The startup line must therefore count what was seen before the hedge closed it.
  auto closed = std::make_shared<bool>(false);
  exchange->set_default("get_positions", [closed](const Json&) {
    return *closed ? Json::array() : Json::array({{{"qty", "-0.005"}, {"entry_price", "100000"}}});
  });
  exchange->set_default("close_position", [closed](const Json&) {
    *closed = true;
    return Json{{"code", 0}};
  });
  run_sleeps(4);  // the hedge's two sleeps, then the pass that places
  EXPECT_TRUE(has_line(user_lines(), "📋 启动时账户已有 0 个挂单、1 个持仓"));
}

TEST_F(ExistingOrdersTest, WhatIsNoQuotePairIsCancelledAndOneSideIsCompleted) {
  // Two buys: cancelled, and quoted afresh in the same pass.
  exchange->script("get_open_orders", reply(resting({{"buy", "99950.00"}, {"buy", "99900.00"}})));
  run_sleeps(1);
  EXPECT_TRUE(has_line(user_lines(), "🔎 发现 2 个上次运行留下的订单，不是一买一卖的报价：全部撤销后重新挂单"));
  EXPECT_EQ(exchange->count("create_order"), 2u);

  // One sell: taken over, and the buy placed at the next pass around the same reference.
  grinder = std::make_unique<DualCampaignGrinder>(exchange, "acct", clock);
  exchange->clear_calls();
  exchange->script("get_open_orders", reply(resting({{"sell", "100050.00"}})));
  run_sleeps(2);
  const auto orders = exchange->calls_of("create_order");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].args["side"], "buy");
  // The adopted sell counts as the ask, so only the buy is sent, at 5 bps below 100000, which is
  // 99950.
  EXPECT_EQ(orders[0].args["price"], "99950.00");
}

TEST_F(ExistingOrdersTest, AfterAOneSidedPlacementQuotesStayOneSided) {
  // The two sides are sent at once and may arrive in either order, so the answer is picked by
  // side: the buy is accepted and the sell turned down with code 5.
  exchange->script("create_order", 2, by_side(reply({{"code", 0}}), reply({{"code", 5}, {"message", "no"}})));
  exchange->script("get_open_orders", reply({{"result", Json::array()}}));            // pass 1
  exchange->script("get_open_orders", reply({{"result", Json::array({{{"id", 1}}})}}));  // pass 2
  run_sleeps(6);
  // Six passes and still only the first pair of requests: the sell that was turned down is not
  // tried again while the buy is taken as resting.
  EXPECT_EQ(exchange->count("create_order"), 2u);
  EXPECT_EQ(exchange->count("get_open_orders"), 2u);  // not asked again while taken as resting
  const GrinderRunState state = grinder->state();
  // A cycle counts only when both sides were placed.
  EXPECT_EQ(state.total_cycles, 0);
}

// ---- the loop never dies -------------------------------------------------------------------------

using LoopFailureTest = GrinderTest;

TEST_F(LoopFailureTest, FailuresEscapingAPassAreLoggedAndTheNextPassRuns) {
  ASSERT_TRUE(grinder->place_dual_orders());
  exchange->clear_calls();
  // The probe handles request errors itself. Any other exception leaves the pass, is logged by the
  // loop and costs a 5 s sleep instead of 2 s.
  exchange->script("get_symbol_price", fail_other("probe exploded"));  // pass 1: probe, no RequestError
  exchange->script("get_positions", fail_other("positions exploded"));  // pass 2: caught by the hedge
  exchange->script("get_symbol_price", 2, reply(price_of(100000)));     // passes 2 and 3: no move
  run_sleeps(3);
  EXPECT_EQ(clock->sleeps(), (std::vector<double>{5, 2, 2}));
  EXPECT_TRUE(has_line(diag_lines(), error_line("[acct] 循环错误：probe exploded")));
  // The hedge catches its own failure and reports it to the user, so pass 2 carries on to its
  // normal 2 s sleep.
  EXPECT_TRUE(has_line(user_lines(), "❌ 检查持仓错误：positions exploded"));
  EXPECT_EQ(exchange->count("get_symbol_price"), 3u);  // one a pass: the drift test reuses the probe's
}

TEST_F(LoopFailureTest, ThrowingLogCallbackDoesNotKillTheLoop) {
  // The first latency line fails the pass; every buy-side result line fails
  // inside the side thread, including the failure report itself.
  auto latency_lines = std::make_shared<std::atomic<int>>(0);
  grinder->set_log_callback([latency_lines](const std::string& line) {
    if (line.rfind("📊 网络延迟", 0) == 0 && (*latency_lines)++ == 0) throw std::runtime_error("panel gone");
    if (line.rfind("✅ 买单", 0) == 0 || line.rfind("❌ 买单", 0) == 0) throw std::runtime_error("panel gone");
  });
  run_sleeps(3);
  // Pass 1 dies at its first latency line and sleeps 5 s; passes 2 and 3 run to their end although
  // the buy side's thread throws in both.
  EXPECT_EQ(clock->sleeps(), (std::vector<double>{5, 2, 2}));
  EXPECT_TRUE(has_line(diag_lines(), error_line("[acct] 循环错误：panel gone")));
  EXPECT_EQ(exchange->count("create_order"), 4u);  // two placements, each with the buy side not counted
  EXPECT_EQ(grinder->state().total_cycles, 0);
  EXPECT_FALSE(grinder->running());
}

}  // namespace
}  // namespace campaign_desk::testing

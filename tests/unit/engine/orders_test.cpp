/*
 * Calls the grinder's trading steps directly, without its loop: closing a position, looking for
 * open orders, placing a buy and a sell around the market price, and cancelling. Each test scripts
 * the exchange's answers, makes the call, and compares the result, the state, the log lines and
 * the requests sent. The steps share three flags: a placement sets one per side from that side's
 * answer and has_active_orders only when both sides are accepted, while a successful cancel or a
 * completed hedge clears all three. Scripted request failures end as log lines and, where the step
 * has a result, as false, not as exceptions.
 */
#include <algorithm>
#include <condition_variable>
#include <set>

#include <gtest/gtest.h>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

// ---- hedge ------------------------------------------------------------------------

using HedgeTest = GrinderTest;

TEST_F(HedgeTest, NoPositionSendsNothingMore) {
  // An empty list, a null answer and a zero quantity, given as text or as a number, all count as
  // having no position.
  const Json answers[] = {Json::array(), Json(), Json::array({{{"qty", "0"}, {"entry_price", "1"}}}),
                          Json::array({{{"qty", 0.0}}})};
  for (const auto& answer : answers) {
    exchange->clear_calls();
    exchange->script("get_positions", reply(answer));
    EXPECT_FALSE(grinder->check_position_and_hedge()) << answer.dump();
    // The exact list shows that neither a close nor a cancel follows the query.
    EXPECT_EQ(exchange->ops(), std::vector<std::string>{"get_positions"});
  }
  EXPECT_TRUE(user_lines().empty());
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(HedgeTest, ClosesCancelsClearsFlagsAndEntersTheQuietPeriod) {
  // The line with the raw position answer is written at debug level, so the level is lowered for
  // this one call and put back right after it.
  diag::set_level(spdlog::level::debug);
  grinder->update_settings(Json{{"position_close_cooldown", 300}});
  // Quotes are placed first so that the flags are true beforehand and their clearing can be seen.
  ASSERT_TRUE(grinder->place_dual_orders());
  ASSERT_TRUE(grinder->state().has_active_orders);
  exchange->clear_calls();
  diag.clear();
  user_log.clear();
  exchange->script("get_positions", reply(Json::array({{{"qty", "-0.005"}, {"entry_price", "99950.5"}}})));
  exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));

  EXPECT_TRUE(grinder->check_position_and_hedge());
  diag::set_level(spdlog::level::info);

  // The close goes out before the cancel, so the position is dealt with first and the resting
  // quotes after it.
  EXPECT_EQ(exchange->ops(), (std::vector<std::string>{"get_positions", "close_position", "cancel_all_orders"}));
  const GrinderRunState state = grinder->state();
  EXPECT_FALSE(state.bid_order_active);
  EXPECT_FALSE(state.ask_order_active);
  EXPECT_FALSE(state.has_active_orders);
  EXPECT_EQ(state.last_position_close_time, clock->wall_time() - 2);  // stamped before the 2-second sleep
  EXPECT_EQ(clock->sleeps(), std::vector<double>{2});
  // A negative quantity is reported as a short and keeps its sign. The cooldown of 300 seconds is
  // shown in minutes, 300 / 60 = 5.0.
  EXPECT_EQ(user_lines(), (std::vector<std::string>{"⚠️ 检测到持仓：-0.005 BTC (做空)", "🔄 正在平仓...",
                                                    "✅ 平仓完成，已取消所有挂单", "⏸️ 进入静默期：5.0 分钟"}));
  EXPECT_EQ(diag_lines(),
            (std::vector<std::string>{
                debug_line("[acct] 持仓查询结果: [{\"qty\": \"-0.005\", \"entry_price\": \"99950.5\"}]"),
                warning_line("⚠️ [acct] 检测到持仓：-0.005 BTC (做空) @ $99950.5"),
                info_line("🔄 [acct] 立即平仓以恢复双边平衡..."),
                info_line("[acct] 平仓响应: {\"code\": 0, \"message\": \"ok\"}"),
                info_line("🔄 [acct] 正在取消所有挂单..."),
                info_line("[acct] 取消订单响应: []"),
                info_line("✅ [acct] 平仓完成，已取消所有挂单"),
                info_line("⏸️ [acct] 进入静默期：5.0 分钟"),
            }));
}

TEST_F(HedgeTest, TinyLongPositionIsClosedWithoutQuietPeriodLine) {
  // The quantity is written with three decimals, so 0.0004 shows as 0.000. It is closed all the
  // same, because the check looks at the value itself and not at the rounded text.
  exchange->script("get_positions", reply(Json::array({{{"qty", 0.0004}, {"entry_price", 100000.0}}})));
  EXPECT_TRUE(grinder->check_position_and_hedge());
  EXPECT_EQ(exchange->count("close_position"), 1u);
  EXPECT_EQ(user_lines().front(), "⚠️ 检测到持仓：0.000 BTC (做多)");
  // No cooldown is set in this test, so no quiet period is announced, yet the time of the close is
  // still recorded.
  EXPECT_TRUE(containing(user_lines(), "静默期").empty());
  EXPECT_GT(grinder->state().last_position_close_time, 0);
  EXPECT_EQ(clock->sleeps(), std::vector<double>{2});
}

TEST_F(HedgeTest, FailuresWriteThreeLinesAndKeepWhatWasDone) {
  // No qty: nothing is closed.
  exchange->script("get_positions", reply(Json::array({{{"entry_price", "1"}}})));
  EXPECT_FALSE(grinder->check_position_and_hedge());
  EXPECT_EQ(exchange->count("close_position"), 0u);
  EXPECT_EQ(user_lines(), std::vector<std::string>{"❌ 检查持仓错误：missing field qty"});
  // One failure gives one user line and two diagnostic lines, both with the same error text.
  EXPECT_EQ(diag_lines(), (std::vector<std::string>{error_line("❌ [acct] 检查持仓错误：missing field qty"),
                                                    error_line("❌ [acct] 详细错误: missing field qty")}));

  // The cancel fails after the close was sent: flags and time stamp stay.
  ASSERT_TRUE(grinder->place_dual_orders());
  user_log.clear();
  // This position has no entry_price and is still closed; qty is the field the hedge cannot do
  // without.
  exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}}})));
  exchange->script("cancel_all_orders", fail_status(403));
  // The result is false even though the close was sent. The flags and the time of the close are
  // written only after the cancel has succeeded, so here they keep their earlier values and no
  // quiet period begins.
  EXPECT_FALSE(grinder->check_position_and_hedge());
  EXPECT_EQ(exchange->count("close_position"), 1u);
  const GrinderRunState state = grinder->state();
  EXPECT_TRUE(state.bid_order_active && state.ask_order_active && state.has_active_orders);
  EXPECT_EQ(state.last_position_close_time, 0);
  EXPECT_EQ(user_lines().back(),
            "❌ 检查持仓错误：403 Client Error: Forbidden for url: https://perps.example/api/new_order");
}

// ---- open orders ---------------------------------------------------------------------

using OpenOrdersTest = GrinderTest;

TEST_F(OpenOrdersTest, ReportsOrdersOnlyForANonEmptyResultList) {
  struct Case {
    Answer answer;
    bool expected;
  };
  // Only a list with entries under result counts. A missing result, a null answer and a failed
  // request all read as no open orders.
  const Case cases[] = {
      {reply({{"result", Json::array({{{"id", 1}}, {{"id", 2}}})}}), true},
      {reply({{"result", Json::array()}}), false},
      {reply({{"code", 0}}), false},
      {reply(Json::object()), false},
      {reply(Json()), false},
      {fail_request("boom"), false},
  };
  for (const auto& c : cases) {
    exchange->script("get_open_orders", c.answer);
    EXPECT_EQ(grinder->check_existing_orders(), c.expected);
  }
  // Six answers give two lines: the count for the first case and the warning for the failed
  // request. The cases without orders are silent.
  EXPECT_EQ(diag_lines(), (std::vector<std::string>{info_line("[acct] 检测到 2 个未完成订单"),
                                                    warning_line("[acct] 检查订单失败: boom")}));
  EXPECT_EQ(exchange->calls_of("get_open_orders").front().args, Json({{"symbol", "BTC-USD"}}));
}

// ---- placement --------------------------------------------------------------------------

using PlacementTest = GrinderTest;

TEST_F(PlacementTest, BothSidesAcceptedSetsFlagsAndWritesTheLines) {
  EXPECT_TRUE(grinder->place_dual_orders());
  const GrinderRunState state = grinder->state();
  EXPECT_TRUE(state.bid_order_active);
  EXPECT_TRUE(state.ask_order_active);
  EXPECT_TRUE(state.has_active_orders);
  EXPECT_EQ(state.current_mark_price, 100000);
  EXPECT_EQ(state.total_cycles, 0);  // counted by the loop, not here

  const auto orders = exchange->calls_of("create_order");
  ASSERT_EQ(orders.size(), 2u);
  // The two requests are sent at the same time, so either may be recorded first; the side field
  // tells them apart.
  const Json buy = orders[0].args.at("side") == "buy" ? orders[0].args : orders[1].args;
  const Json sell = orders[0].args.at("side") == "buy" ? orders[1].args : orders[0].args;
  // Comparing the text pins the order of the keys and the form of the values too: quantity and
  // price are sent as text, the price with two decimals. At 5 bps the distance is 100000 * 5 /
  // 10000 = 50, hence 99950.00 and 100050.00.
  EXPECT_EQ(buy.dump(), R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.005","time_in_force":"gtc","reduce_only":false,"price":"99950.00"})");
  EXPECT_EQ(sell.dump(), R"({"symbol":"BTC-USD","side":"sell","order_type":"limit","qty":"0.005","time_in_force":"gtc","reduce_only":false,"price":"100050.00"})");

  const auto lines = user_lines();
  ASSERT_EQ(lines.size(), 6u);
  // Both sides count towards the value: 0.005 * 100000 * 2 = 1000. The margin is that value
  // divided by the leverage, 1000 / 10 = 100.
  EXPECT_EQ(lines[0], "📊 订单价值: $1000.00 (双边) | 10x杠杆 | 预计保证金: $100.00");
  EXPECT_EQ(lines[1], "📊 下双边订单 | 市价: $100000.00 | 目标: 5.0 bps | 实际: 5.0 bps");
  EXPECT_EQ(lines[2], "💰 买单: $99950.00 | 卖单: $100050.00");
  // Each side writes its line when its own answer is in, so these two may swap places, and a set
  // ignores their order. The other four lines have fixed places.
  EXPECT_EQ((std::set<std::string>{lines[3], lines[4]}),
            (std::set<std::string>{"✅ 买单挂出: $99950.00", "✅ 卖单挂出: $100050.00"}));
  // The line already names round 1 while total_cycles is still 0, since the loop raises that count
  // only after the placement returns.
  EXPECT_EQ(lines[5], "✅ 双边挂单成功 | 第 1 轮 | 在线 0.0 分钟");
  EXPECT_TRUE(has_line(diag_lines(), info_line("📊 [acct] 下双边订单 | 市价: $100000.00 | 5.0 bps | 10x")));
  EXPECT_TRUE(has_line(diag_lines(), info_line("✅ [acct] 买单挂出: $99950.00")));
  EXPECT_TRUE(has_line(diag_lines(), info_line("✅ [acct] 卖单挂出: $100050.00")));
  const std::string out = printed.text();
  EXPECT_NE(out.find("[acct] 🔵 买单完整响应: {\"code\": 0, \"message\": \"success\"}\n"), std::string::npos);
  EXPECT_NE(out.find("[acct] 🔴 卖单完整响应: {\"code\": 0, \"message\": \"success\"}\n"), std::string::npos);
}

TEST_F(PlacementTest, BothOrderRequestsAreInFlightTogether) {
  // Each side waits until the other has arrived: placed one after the
  // other, the first would wait forever.
  std::mutex mutex;
  std::condition_variable arrived;
  int in_flight = 0;
  // Set as the default answer and not scripted once, because both requests have to reach this same
  // callback.
  exchange->set_default("create_order", [&](const Json&) {
    std::unique_lock lock(mutex);
    ++in_flight;
    arrived.notify_all();
    // The count is never lowered, so the side that arrives second passes at once and the first
    // still finds 2 when it wakes, whichever thread runs first.
    arrived.wait(lock, [&] { return in_flight == 2; });
    return Json{{"code", 0}};
  });
  EXPECT_TRUE(grinder->place_dual_orders());
  const auto orders = exchange->calls_of("create_order");
  ASSERT_EQ(orders.size(), 2u);
  // Two different threads are used, and the first recorded request did not come from the calling
  // thread either.
  EXPECT_NE(orders[0].thread, orders[1].thread);
  EXPECT_NE(orders[0].thread, std::this_thread::get_id());
}

TEST_F(PlacementTest, AGivenSideBySideRunsBothSidesInsteadOfThreads) {
  int placements = 0;
  // This runner calls both sides in turn on the test's own thread, which fixes the order of the
  // requests. That is why they can be checked by index below, unlike in the threaded tests.
  grinder->set_side_by_side([&](const std::function<void()>& buy, const std::function<void()>& sell) {
    ++placements;
    buy();
    sell();
  });
  EXPECT_TRUE(grinder->place_dual_orders());
  EXPECT_EQ(placements, 1);
  const auto orders = exchange->calls_of("create_order");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].args.at("side"), "buy");
  EXPECT_EQ(orders[1].args.at("side"), "sell");
  EXPECT_EQ(orders[0].thread, std::this_thread::get_id());
  EXPECT_EQ(orders[1].thread, std::this_thread::get_id());
  const GrinderRunState state = grinder->state();
  EXPECT_TRUE(state.bid_order_active && state.ask_order_active && state.has_active_orders);
}

TEST_F(PlacementTest, MarkPriceFallsBackToLastPrice) {
  // The mark price is passed over when it is missing, empty, zero or null. The last price is
  // accepted as a whole number, as text or as a decimal number.
  const Json answers[] = {{{"last_price", 97000}}, {{"mark_price", ""}, {"last_price", "97000"}},
                          {{"mark_price", 0}, {"last_price", "97000"}}, {{"mark_price", nullptr}, {"last_price", 97000.0}}};
  for (const auto& answer : answers) {
    user_log.clear();
    exchange->script("get_symbol_price", reply(answer));
    EXPECT_TRUE(grinder->place_dual_orders());
    // The distance is 97000 * 5 / 10000 = 48.50 on each side. The line is third, after the order
    // value and the target.
    EXPECT_EQ(user_lines().at(2), "💰 买单: $96951.50 | 卖单: $97048.50") << answer.dump();
    EXPECT_EQ(grinder->state().current_mark_price, 97000);
  }
}

TEST_F(PlacementTest, NoPriceAtAllLeavesTheReferenceAlone) {
  // This placement stores 100000 as the reference price, which the failed attempts below must not
  // overwrite.
  ASSERT_TRUE(grinder->place_dual_orders());
  exchange->clear_calls();
  diag.clear();
  user_log.clear();
  // Zero counts as no price, whether it comes as a number or as text, and so does an answer with
  // neither field.
  for (const Json& answer : {Json::object(), Json{{"mark_price", 0}, {"last_price", 0}}, Json{{"mark_price", "0"}}}) {
    exchange->script("get_symbol_price", reply(answer));
    EXPECT_FALSE(grinder->place_dual_orders());
  }
  EXPECT_EQ(grinder->state().current_mark_price, 100000);
  EXPECT_EQ(exchange->count("create_order"), 0u);
  // Each of the three attempts writes one diagnostic line, and the user log stays empty.
  EXPECT_EQ(diag_lines(), std::vector<std::string>(3, error_line("无法获取市价")));
  EXPECT_TRUE(user_lines().empty());
}

TEST_F(PlacementTest, OneSideRejectedLeavesTheOtherOnTheBook) {
  ASSERT_TRUE(grinder->place_dual_orders());  // has_active_orders from an earlier placement...
  grinder->cancel_all_orders();               // ...cleared as the loop does before placing again
  user_log.clear();
  diag.clear();
  // The answer is queued twice, once per request, and by_side picks by the side asked for, because
  // the order of arrival is not fixed.
  exchange->script("create_order", 2,
                   by_side(reply({{"code", 0}}), reply({{"code", 400}, {"message", "insufficient margin"}})));

  EXPECT_FALSE(grinder->place_dual_orders());
  const GrinderRunState state = grinder->state();
  EXPECT_TRUE(state.bid_order_active);
  EXPECT_FALSE(state.ask_order_active);
  // One accepted side is not enough for has_active_orders: the bid rests on the book and its own
  // flag says so, while the joint flag stays false.
  EXPECT_FALSE(state.has_active_orders);
  EXPECT_EQ(user_lines().back(), "⚠️ 双边挂单未完全成功 | 买单: ✅ | 卖单: ❌");
  EXPECT_TRUE(has_line(user_lines(), "❌ 卖单失败: insufficient margin"));
  EXPECT_TRUE(has_line(diag_lines(), error_line("❌ [acct] 卖单失败: insufficient margin")));
  EXPECT_TRUE(has_line(diag_lines(), error_line("❌ [acct] 完整响应: {\"code\": 400, \"message\": \"insufficient margin\"}")));
}

TEST_F(PlacementTest, RejectionWithoutMessageReportsTheWholeResponse) {
  // Only message is read as the reason. A text under msg is not picked up, so the whole response
  // is written in its place.
  exchange->script("create_order", 2, by_side(reply({{"code", 7}, {"msg", "x"}}), reply({{"status", "ok"}})));
  EXPECT_FALSE(grinder->place_dual_orders());
  const auto lines = user_lines();
  EXPECT_TRUE(has_line(lines, "❌ 买单失败: {\"code\": 7, \"msg\": \"x\"}"));
  EXPECT_TRUE(has_line(lines, "❌ 卖单失败: {\"status\": \"ok\"}"));  // no code counts as a rejection
  EXPECT_EQ(lines.back(), "⚠️ 双边挂单未完全成功 | 买单: ❌ | 卖单: ❌");
}

TEST_F(PlacementTest, A403OnOneSideWritesTheRefusalLines) {
  exchange->script("create_order", 2, by_side(fail_status(403), reply({{"code", 0}})));
  EXPECT_FALSE(grinder->place_dual_orders());
  const std::string error_text = "403 Client Error: Forbidden for url: https://perps.example/api/new_order";
  const auto lines = user_lines();
  // The user log gets two lines for a 403, the refusal and directly after it the general error
  // line. The iterator is checked against the end before each step so that a missing line fails
  // the test instead of reading past the list.
  const auto refusal = std::find(lines.begin(), lines.end(), "❌ 买单被拒绝 (403): 余额不足或权限问题");
  ASSERT_NE(refusal, lines.end());
  ASSERT_NE(refusal + 1, lines.end());
  EXPECT_EQ(*(refusal + 1), "❌ 买单异常: " + error_text);
  EXPECT_TRUE(has_line(diag_lines(), error_line("❌ [acct] 买单 403 Forbidden: 可能是余额不足")));
  // In the diagnostic log the 403 line takes the place of the general one, where the user log has
  // both.
  EXPECT_TRUE(containing(diag_lines(), "买单异常").empty());
  EXPECT_FALSE(grinder->state().bid_order_active);
  // The refused buy does not undo the sell, which was accepted and keeps its flag.
  EXPECT_TRUE(grinder->state().ask_order_active);
  EXPECT_EQ(printed.text().find("买单完整响应"), std::string::npos);  // a failed request prints no response
}

TEST_F(PlacementTest, OtherSideFailuresNameTheError) {
  exchange->script("create_order", 2, by_side(reply({{"code", 0}}), fail_timeout("read timed out")));
  EXPECT_FALSE(grinder->place_dual_orders());
  EXPECT_TRUE(has_line(diag_lines(), error_line("❌ [acct] 卖单异常: read timed out")));
  EXPECT_TRUE(has_line(user_lines(), "❌ 卖单异常: read timed out"));
  // The refusal wording is kept for a 403; a time-out gets just the general line with its error
  // text.
  EXPECT_TRUE(containing(user_lines(), "被拒绝").empty());
}

TEST_F(PlacementTest, PriceFailureIsReportedAndNothingIsSent) {
  exchange->script("get_symbol_price", fail_request("Connection reset"));
  EXPECT_FALSE(grinder->place_dual_orders());
  // The price is fetched before the order value and target lines are written, so a failure there
  // leaves this one line in the user log and no order is sent.
  EXPECT_EQ(user_lines(), std::vector<std::string>{"❌ 下单异常: Connection reset"});
  EXPECT_EQ(diag_lines(), std::vector<std::string>{error_line("[acct] 下双边订单错误：Connection reset")});
  EXPECT_EQ(exchange->count("create_order"), 0u);
}

TEST_F(PlacementTest, OrderValueFollowsSizeAndLeverage) {
  // The value is 0.01 * 100000 * 2 = 2000 and the margin 2000 / 4 = 500. The size is sent without
  // its trailing zeros, as 0.01.
  grinder->update_settings(Json{{"order_size", "0.0100"}, {"leverage", 4}, {"bps_target", 10}});
  EXPECT_TRUE(grinder->place_dual_orders());
  EXPECT_EQ(user_lines().at(0), "📊 订单价值: $2000.00 (双边) | 4x杠杆 | 预计保证金: $500.00");
  EXPECT_EQ(user_lines().at(1), "📊 下双边订单 | 市价: $100000.00 | 目标: 10.0 bps | 实际: 10.0 bps");
  EXPECT_EQ(exchange->calls_of("create_order").at(0).args.at("qty"), "0.01");
}

// ---- cancel -------------------------------------------------------------------------------

using CancelTest = GrinderTest;

TEST_F(CancelTest, SuccessClearsTheFlagsFailureLeavesThem) {
  ASSERT_TRUE(grinder->place_dual_orders());
  // The failure is scripted for one call, so the second cancel below gets the default answer and
  // succeeds.
  exchange->script("cancel_all_orders", fail_request("Connection aborted."));
  grinder->cancel_all_orders();
  GrinderRunState state = grinder->state();
  // After a failed cancel the orders may still rest on the exchange, so the flags go on saying
  // that they do.
  EXPECT_TRUE(state.bid_order_active && state.ask_order_active && state.has_active_orders);
  EXPECT_TRUE(has_line(diag_lines(), error_line("取消订单错误：Connection aborted.")));

  grinder->cancel_all_orders();
  state = grinder->state();
  EXPECT_FALSE(state.bid_order_active || state.ask_order_active || state.has_active_orders);
  EXPECT_EQ(exchange->calls_of("cancel_all_orders").back().args, Json({{"symbol", "BTC-USD"}}));
}

}  // namespace
}  // namespace campaign_desk::testing

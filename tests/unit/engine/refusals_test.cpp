// What the grinder does after the exchange refuses a request (429): the
// exchange did nothing, so a refused read is no answer, a refused risk-off
// step is repeated, and a refused quote is placed again at the next pass.

#include <algorithm>
#include <memory>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

const Json kPosition = Json::array({{{"qty", "0.01"}, {"entry_price", "100000"}}});

// A position that stays open until a close order is sent.
struct OpenPosition {
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);

  void install(FakeExchange& exchange) const {
    exchange.set_default("get_positions",
                         [closed = closed](const Json&) { return *closed ? Json::array() : kPosition; });
    exchange.set_default("close_position", [closed = closed](const Json&) {
      *closed = true;
      return Json{{"code", 0}};
    });
  }
};

using RefusalTest = GrinderTest;

TEST_F(RefusalTest, ARefusedProbeEndsThePassWithoutCountingANetworkError) {
  exchange->script("get_symbol_price", fail_refused(1));
  run_sleeps(2);
  EXPECT_EQ(passes_of(*exchange, "create_order"), (std::vector<int>{2, 2}));
  EXPECT_EQ(grinder->state().consecutive_network_errors, 0);
  EXPECT_EQ(grinder->activity().refused_requests, 1);
  EXPECT_EQ(containing(user_lines(), "交易所正在拒绝请求").size(), 1u);
  EXPECT_EQ(clock->sleeps().front(), 2);
}

TEST_F(RefusalTest, ARefusedReadIsNoAnswerAndNothingIsQuotedOnIt) {
  // Each read refused in pass 1 leaves what it would have told unknown: no
  // quote in that pass, both quotes in the next.
  for (const char* op : {"get_positions", "get_open_orders", "get_balance"}) {
    SCOPED_TRACE(op);
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    UserLog log;
    fresh.set_log_callback(log.callback());
    fresh_exchange->script(op, fail_refused(1));
    int sleeps = 0;
    fresh_clock->on_every_sleep([&](double) {
      if (++sleeps == 2) fresh.stop();
    });
    fresh.start();
    fresh.join_worker();
    EXPECT_EQ(passes_of(*fresh_exchange, "create_order"), (std::vector<int>{2, 2}));
    EXPECT_EQ(fresh.activity().refused_requests, 1);
  }
}

TEST_F(RefusalTest, AFillIsClosedInTheFirstPassAfterThePositionQueriesAreServedAgain) {
  const OpenPosition position;
  position.install(*exchange);
  exchange->script("get_positions", 3, fail_refused(1));
  run_sleeps(4);
  EXPECT_EQ(passes_of(*exchange, "close_position"), (std::vector<int>{4}));
  EXPECT_TRUE(*position.closed);
  // Nothing was quoted while the position was unknown.
  EXPECT_TRUE(passes_of(*exchange, "create_order").empty());
}

TEST_F(RefusalTest, RefusedClosesAndCancelsAreRepeatedUntilDone) {
  const OpenPosition position;
  position.install(*exchange);
  exchange->script("close_position", 2, fail_refused(3));
  exchange->script("cancel_all_orders", 2, fail_refused(1));
  std::size_t closes = 0, cancels = 0;
  run_until_sleep([&](double seconds) {
    if (seconds != 2) return false;  // the hedge's own 2 s, after its close and cancel
    closes = exchange->count("close_position");
    cancels = exchange->count("cancel_all_orders");
    return true;
  });
  EXPECT_EQ(closes, 3u);
  EXPECT_EQ(cancels, 3u);
  EXPECT_TRUE(*position.closed);
  EXPECT_TRUE(has_line(user_lines(), "✅ 平仓完成，已取消所有挂单"));
  // The waits between the tries are the Retry-After of each refusal.
  const std::vector<double> sleeps = clock->sleeps();
  EXPECT_EQ(std::vector<double>(sleeps.begin(), sleeps.begin() + 4), (std::vector<double>{3, 3, 1, 1}));

  // The stop's cancel too.
  exchange->script("cancel_all_orders", 2, fail_refused(1));
  grinder->start();
  grinder->stop();
  grinder->join_worker();
  EXPECT_FALSE(grinder->state().has_active_orders);
}

TEST_F(RefusalTest, ARefusedSideIsPlacedAgainAtTheNextPass) {
  exchange->script("create_order", 2, by_side(reply({{"code", 0}}), fail_refused(1)));
  GrinderRunState state;
  int sleeps = 0;
  run_until_sleep([&](double) {
    if (++sleeps < 2) return false;
    state = grinder->state();  // before the stop's cancel
    return true;
  });
  const auto orders = exchange->calls_of("create_order");
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[2].args["side"], "sell");
  // The placement's own price (its two sides are sent at once, in either order).
  const FakeCall& refused_sell = orders[0].args["side"] == "sell" ? orders[0] : orders[1];
  EXPECT_EQ(orders[2].args["price"], refused_sell.args["price"]);
  EXPECT_TRUE(state.bid_order_active && state.ask_order_active && state.has_active_orders);
  EXPECT_EQ(state.total_cycles, 1);
  EXPECT_TRUE(has_line(user_lines(), "✅ 卖单挂出: $100050.00"));
}

TEST_F(RefusalTest, ARefusedCancelConfirmationKeepsTheReferenceAndCancelsAgain) {
  exchange->script("get_symbol_price", reply({{"mark_price", "100000"}}));  // pass 1: placed
  exchange->set_default("get_symbol_price", reply({{"mark_price", "100100"}}));  // 10 bps away from then on
  exchange->script("get_open_orders", reply({{"result", Json::array()}}));  // the cancel's own query
  exchange->script("get_open_orders", fail_refused(1));                   // the confirmation
  run_until_sleep([](double seconds) { return seconds == 1; });           // the end of pass 2's re-quote
  EXPECT_EQ(grinder->state().current_mark_price, 100000);
  EXPECT_FALSE(has_line(diag_lines(), info_line("✅ [acct] 所有订单已取消，进入下一轮")));
  EXPECT_TRUE(has_line(diag_lines(), warning_line("⚠️ [acct] 撤单未确认：交易所拒绝了查询 (429)，下一轮再撤")));
}

TEST_F(RefusalTest, ARefusedPointsQueryBacksOffInsteadOfRepeatingEveryPass) {
  exchange->script("get_maker_points", fail_refused(1));
  run_for(50);
  EXPECT_EQ(exchange->count("get_maker_points"), 1u);
  run_for(30);  // past the minute's back-off
  EXPECT_EQ(exchange->count("get_maker_points"), 2u);
}

TEST_F(RefusalTest, OneLineAnEpisodeAndOneWhenItEnds) {
  exchange->script("get_symbol_price", 3, fail_refused(1));
  run_for(60);
  EXPECT_EQ(containing(user_lines(), "交易所正在拒绝请求").size(), 1u);
  EXPECT_EQ(containing(user_lines(), "✅ 交易所已恢复接受请求（这段时间被拒 3 次）").size(), 1u);
  EXPECT_EQ(grinder->activity().refused_requests, 3);
}

TEST_F(RefusalTest, AStopWhileAPassWaitsForItsTurnsSendsNoNewQuotes) {
  // The stop comes while the pass is under way (here: during its balance
  // query); its cancel is done, so the pass must not put quotes up after it.
  exchange->script("get_balance", [g = grinder.get()](const Json&) {
    g->stop();
    return Json{{"cross_available", 1000}};
  });
  grinder->start();
  grinder->join_worker();
  EXPECT_EQ(exchange->count("create_order"), 0u);
}

}  // namespace
}  // namespace campaign_desk::testing

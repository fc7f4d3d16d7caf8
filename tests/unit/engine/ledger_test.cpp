// The cost of fills: the arithmetic of a fill and its hedge, the ledger fed
// with a session's events, and a grinder's figures after a hedge.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "engine/account_ledger.h"
#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

TEST(CostOfFill, FeesOnBothLegsAndTheRealisedResult) {
  struct Case {
    const char* what;
    double qty, fill_price, hedge_price;
    double fees, realised;
  };
  // Maker 0.01 % on the fill, taker 0.04 % on the hedge.
  const Case cases[] = {
      {"a buy filled, closed lower: a loss", 0.005, 100000, 99990, 0.05 + 0.19998, -0.05},
      {"a buy filled, closed higher: a gain", 0.005, 100000, 100010, 0.05 + 0.20002, 0.05},
      {"a sell filled, closed higher: a loss", -0.005, 100000, 100010, 0.05 + 0.20002, -0.05},
      {"a sell filled, closed lower: a gain", -0.005, 100000, 99990, 0.05 + 0.19998, 0.05},
      {"a partial fill of a fifth", 0.001, 100000, 99900, 0.01 + 0.03996, -0.1},
      {"closed where it was filled: fees only", 0.01, 50000, 50000, 0.05 + 0.2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LedgerFill fill = cost_of_fill(c.qty, c.fill_price, c.hedge_price, FeeRates{});
    EXPECT_NEAR(fill.fill_fee + fill.hedge_fee, c.fees, 1e-9);
    EXPECT_NEAR(fill.realised, c.realised, 1e-9);
    EXPECT_NEAR(fill.cost(), c.fees - c.realised, 1e-9);
  }
}

TEST(CostOfFill, CostPerThousandPointsNeedsPoints) {
  EXPECT_EQ(cost_per_1000_points(1.0, 0), std::nullopt);
  EXPECT_NEAR(*cost_per_1000_points(0.5, 2000), 0.25, 1e-12);
  EXPECT_NEAR(*cost_per_1000_points(-0.5, 1000), -0.5, 1e-12);  // a gain
}

TEST(AccountLedger, PairsEachFoundPositionWithItsHedgeAndChecksTheEquity) {
  AccountLedger ledger;
  const double day = 1'767'225'600;  // 2026-01-01 00:00 UTC
  ledger.record(events::BalanceRead{1000, 10000.0}, day + 10);
  ledger.record(events::PositionFound{0.005, std::string("100000")}, day + 20);
  ledger.record(events::Hedging{}, day + 20);
  ledger.record(events::Hedged{0.005, 99990.0}, day + 21);
  // A hedge with nothing found before it, or without prices, costs nothing known.
  ledger.record(events::Hedged{0.005, 99990.0}, day + 30);
  ledger.record(events::PositionFound{-0.005, std::nullopt}, day + 40);
  ledger.record(events::Hedged{-0.005, 100000.0}, day + 41);
  // The next day: a sell filled and closed at a gain.
  ledger.record(events::PositionFound{-0.005, std::string("100000")}, day + 86400 + 5);
  ledger.record(events::Hedged{-0.005, 99990.0}, day + 86400 + 6);
  ledger.record(events::BalanceRead{1000, 9999.6}, day + 86400 + 7);

  const LedgerTotals totals = ledger.totals();
  EXPECT_EQ(totals.fills, 2);
  const double first = 0.05 + 0.19998 + 0.05;  // fees, then the loss
  const double second = 0.05 + 0.19998 - 0.05;
  EXPECT_NEAR(totals.cost_usd, first + second, 1e-9);
  EXPECT_NEAR(totals.fees_usd, 2 * (0.05 + 0.19998), 1e-9);
  EXPECT_NEAR(totals.realised_usd, 0, 1e-9);
  ASSERT_TRUE(totals.equity_start && totals.equity);
  // Equity fell by 0.40; the ledger explains 0.49996 of it.
  EXPECT_NEAR(totals.unattributed_usd, -0.4 + (first + second), 1e-9);

  EXPECT_NEAR(ledger.day_totals(day + 3600).cost_usd, first, 1e-9);
  EXPECT_NEAR(ledger.day_totals(day + 86400 + 3600).cost_usd, second, 1e-9);
  EXPECT_EQ(ledger.day_totals(day + 2 * 86400).fills, 0);
}

using GrinderLedgerTest = GrinderTest;

TEST_F(GrinderLedgerTest, AHedgeInAPassIsCostedAtThePassMark) {
  grinder->update_settings(Json{{"position_close_cooldown", 0}});
  exchange->script("get_symbol_price", reply({{"mark_price", "99990"}}));
  exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
  exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));
  run_until_sleep([&](double) { return grinder->activity().hedges > 0; });

  const GrinderActivity activity = grinder->activity();
  EXPECT_EQ(activity.costed_fills, 1);
  EXPECT_NEAR(activity.fees_usd, 0.05 + 0.19998, 1e-9);
  EXPECT_NEAR(activity.realised_usd, -0.05, 1e-9);
  EXPECT_NEAR(activity.cost_usd, 0.05 + 0.19998 + 0.05, 1e-9);
}

TEST_F(GrinderLedgerTest, TheDailyLossLimitEndsTheRunAfterTheHedgeThatReachesIt) {
  grinder->update_settings(Json{{"position_close_cooldown", 0}, {"max_daily_loss_usd", 0.2}});
  exchange->script("get_symbol_price", reply({{"mark_price", "99990"}}));
  exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
  exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));
  grinder->start();
  grinder->join_worker();  // ends by itself

  EXPECT_FALSE(grinder->running());
  EXPECT_EQ(grinder->activity().hedges, 1);
  EXPECT_TRUE(user_log.contains("⛔ 今日（UTC）手续费和平仓亏损 $0.30 已达每日亏损上限 $0.20，停止该账户"))
      << user_log.text();
  EXPECT_TRUE(user_log.contains("💡 检查策略设置后手动重新启动"));
  EXPECT_EQ(user_log.count_containing("⏸️ 进入静默期"), 0u);
  // Nothing new went out after the hedge: the worker's exit cancel is the last order request.
  const auto ops = exchange->ops();
  const auto hedge = std::find(ops.begin(), ops.end(), "close_position");
  ASSERT_NE(hedge, ops.end());
  EXPECT_EQ(std::count(hedge, ops.end(), "create_order"), 0);
  EXPECT_EQ(ops.back(), "cancel_all_orders");
}

TEST_F(GrinderLedgerTest, BelowTheLimitOrWithoutOneTheRunGoesOn) {
  for (const double limit : {0.0, 1.0}) {  // the day's cost adds up: 0.30, then 0.60
    SCOPED_TRACE(limit);
    grinder->update_settings(Json{{"position_close_cooldown", 0}, {"max_daily_loss_usd", limit}});
    exchange->script("get_symbol_price", reply({{"mark_price", "99990"}}));
    exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
    exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));
    const std::int64_t hedges_before = grinder->activity().hedges;
    run_until_sleep([&](double) { return grinder->activity().hedges > hedges_before; });
    EXPECT_EQ(user_log.count_containing("每日亏损上限"), 0u);
  }
}

}  // namespace
}  // namespace campaign_desk::testing

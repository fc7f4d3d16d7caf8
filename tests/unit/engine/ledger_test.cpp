// The cost of fills: the arithmetic of a fill and its hedge, the ledger fed
// with a session's events, and a grinder's figures after a hedge.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/account_ledger.h"
#include "engine/points_window.h"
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
  // The exit cancel, then the check of what is left, which finds nothing.
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            (std::vector<std::string>{"cancel_all_orders", "get_open_orders", "get_positions"}));
  EXPECT_EQ(user_log.count_containing("停止后"), 0u) << user_log.text();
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

// The day's cost carried into a grinder from its account's earlier sessions
// (what a restart reads from the history): the daily limit counts it, a start
// whose carried cost already reaches the limit ends before any order, and
// a cost carried for another day counts for nothing.
TEST_F(GrinderLedgerTest, TheCarriedDayCostCountsTowardsTheDailyLimit) {
  struct Case {
    const char* what;
    double carried;
    double day_offset;  // of the carried day, in days from today
    double limit;
    bool stops_at_once;
    const char* line;  // the stop's line; "" for none
  };
  // One hedge in the run costs 0.29998.
  const Case cases[] = {
      {"carried at the limit: stops before anything is sent", 0.2, 0, 0.2, true,
       "⛔ 今日（UTC）手续费和平仓亏损 $0.20 已达每日亏损上限 $0.20，停止该账户"},
      {"carried past the limit", 0.5, 0, 0.2, true, "⛔ 今日（UTC）手续费和平仓亏损 $0.50 已达每日亏损上限 $0.20，停止该账户"},
      {"carried below it: the next hedge reaches it", 0.1, 0, 0.3, false,
       "⛔ 今日（UTC）手续费和平仓亏损 $0.40 已达每日亏损上限 $0.30，停止该账户"},
      {"yesterday's cost does not count", 0.5, -1, 0.3, false, ""},
      {"no limit", 0.5, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    user_log.clear();
    exchange = std::make_shared<FakeExchange>(clock);  // a new session: its own exchange and grinder
    grinder = std::make_unique<DualCampaignGrinder>(exchange, "acct", clock);
    grinder->set_log_callback(user_log.callback());
    const double today = utc_day_start(clock->wall_time());
    ASSERT_TRUE(grinder->carry_day_cost(today + c.day_offset * 86400, c.carried));
    EXPECT_DOUBLE_EQ(grinder->day_cost().carried_usd, c.day_offset == 0 ? c.carried : 0);
    grinder->update_settings(Json{{"position_close_cooldown", 0}, {"max_daily_loss_usd", c.limit}});
    exchange->script("get_symbol_price", reply({{"mark_price", "99990"}}));
    exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
    exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));
    if (*c.line) {
      grinder->start();
      grinder->join_worker();  // ends by itself
      EXPECT_FALSE(grinder->running());
      EXPECT_TRUE(user_log.contains(c.line)) << user_log.text();
      EXPECT_GT(grinder->state().daily_limit_stop_time, 0);
    } else {
      run_until_sleep([&](double) { return grinder->activity().hedges > 0; });
      EXPECT_EQ(user_log.count_containing("每日亏损上限"), 0u) << user_log.text();
      EXPECT_EQ(grinder->state().daily_limit_stop_time, 0);
    }
    const auto ops = exchange->ops();
    EXPECT_EQ(grinder->activity().hedges, c.stops_at_once ? 0 : 1);
    if (c.stops_at_once) {
      // Nothing that trades or sets anything went out: only the exit cancel and the check after it.
      EXPECT_EQ(ops, (std::vector<std::string>{"cancel_all_orders", "get_open_orders", "get_positions"}));
    }
  }
}

// Once the grinder has run, its own ledger counts the day: a cost read from
// the history afterwards (which holds this grinder's fills too) is refused.
TEST_F(GrinderLedgerTest, ACarryIsTakenOnlyBeforeTheFirstRun) {
  const double today = utc_day_start(clock->wall_time());
  grinder->update_settings(Json{{"position_close_cooldown", 0}});
  exchange->script("get_symbol_price", reply({{"mark_price", "99990"}}));
  exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
  exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));
  ASSERT_TRUE(grinder->carry_day_cost(today, 1.0));
  ASSERT_TRUE(grinder->carry_day_cost(today, 0.5));  // the latest before the run stands
  run_until_sleep([&](double) { return grinder->activity().hedges > 0; });
  EXPECT_FALSE(grinder->carry_day_cost(today, 0.29998 + 0.5));

  const DayCost cost = grinder->day_cost();
  EXPECT_EQ(cost.day_start, today);
  EXPECT_NEAR(cost.session_usd, 0.29998, 1e-9);
  EXPECT_DOUBLE_EQ(cost.carried_usd, 0.5);
  EXPECT_EQ(grinder->state().runs_begun, 1);
  // The next UTC day begins at zero: neither the carried cost nor today's fills count.
  clock->advance(today + 86400 - clock->wall_time());
  EXPECT_EQ(grinder->day_cost().total_usd(), 0);
}

TEST(PointsWindow, EarnedFromTheReadingAtTheWindowsStartOrTheFirst) {
  constexpr double kHour = 3600;
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> readings;  // hour, points
    double now_hour;
    std::optional<double> earned, since_hour;
  };
  const Case cases[] = {
      {"no reading", {}, 1, std::nullopt, std::nullopt},
      {"one reading tells nothing", {{0, 100}}, 1, std::nullopt, std::nullopt},
      {"younger than the window: since the first", {{0, 100}, {5, 400}, {10, 900}}, 10, 800, 0},
      {"the reading standing at the window's start", {{0, 100}, {7, 1500}, {31, 2400}}, 31, 900, 7},
      {"a reading before the start stands for it", {{0, 100}, {6, 1500}, {31, 2400}}, 31, 900, 7},
      {"nothing read in the window", {{0, 100}, {1, 200}}, 30, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointsWindow window(24 * kHour);
    for (const auto& [hour, points] : c.readings) window.record(hour * kHour, points);
    const std::optional<PointsWindow::Earned> earned = window.earned(c.now_hour * kHour);
    ASSERT_EQ(earned.has_value(), c.earned.has_value());
    if (!earned) continue;
    EXPECT_DOUBLE_EQ(earned->points, *c.earned);
    EXPECT_DOUBLE_EQ(earned->since, *c.since_hour * kHour);
  }
}

TEST(AccountLedger, TotalsSinceCountTheFillsHedgedFromThen) {
  AccountLedger ledger;
  for (const double time : {100.0, 200.0, 300.0}) {
    ledger.record(events::PositionFound{0.005, std::string("100000")}, time);
    ledger.record(events::Hedged{0.005, 99990.0}, time);
  }
  const double one = 0.05 + 0.19998 + 0.05;
  EXPECT_EQ(ledger.totals_since(200).fills, 2);
  EXPECT_NEAR(ledger.totals_since(200).cost_usd, 2 * one, 1e-9);
  EXPECT_EQ(ledger.totals_since(301).fills, 0);
}

// The cost-per-points limit against a grinder: the points readings are taken
// before the run, then its first pass hedges a fill that costs 0.29998 USD.
struct CostLimitCase {
  const char* what;
  double limit;
  std::vector<std::pair<double, double>> readings;  // hours after the first, points
  bool stops;
};

void PrintTo(const CostLimitCase& c, std::ostream* os) { *os << c.what; }

class CostLimitTest : public GrinderTest, public ::testing::WithParamInterface<CostLimitCase> {
 protected:
  void read_points(const std::vector<std::pair<double, double>>& readings) {
    double hour = 0;
    for (const auto& [at, points] : readings) {
      clock->advance((at - hour) * 3600);
      hour = at;
      exchange->script("get_maker_points", reply({{"maker_point", static_cast<std::int64_t>(points * 1e6)}}));
      ASSERT_TRUE(grinder->fetch_maker_points());
    }
  }
  void script_a_fill() {
    exchange->script("get_symbol_price", reply({{"mark_price", "99990"}}));
    exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
    exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));
  }
};

TEST_P(CostLimitTest, StopsOnceTheLastDaysCostPerThousandPointsReachesTheLimit) {
  const CostLimitCase& c = GetParam();
  read_points(c.readings);
  grinder->update_settings(Json{{"position_close_cooldown", 0}, {"max_cost_per_1000_points", c.limit}});
  script_a_fill();
  if (c.stops) {
    grinder->start();
    grinder->join_worker();  // ends by itself
  } else {
    run_until_sleep([&](double) { return grinder->activity().hedges > 0; });
  }
  EXPECT_EQ(grinder->activity().hedges, 1);
  EXPECT_EQ(user_log.count_containing("已达每千分成本上限"), c.stops ? 1u : 0u) << user_log.text();
  EXPECT_EQ(user_log.count_containing("⏸️ 进入静默期"), 0u);
}

// 2,000 points earned: 0.29998 / 2 = 0.15 USD per 1,000.
const std::vector<std::pair<double, double>> kTwoThousandInAnHour = {{0, 1000}, {1, 3000}};
INSTANTIATE_TEST_SUITE_P(
    Cases, CostLimitTest,
    ::testing::Values(CostLimitCase{"reached", 0.1, kTwoThousandInAnHour, true},
                      CostLimitCase{"exactly_at_the_limit", 0.29998 / 2, kTwoThousandInAnHour, true},
                      CostLimitCase{"below_it", 0.2, kTwoThousandInAnHour, false},
                      CostLimitCase{"no_limit", 0, kTwoThousandInAnHour, false},
                      CostLimitCase{"fewer_than_1000_points_not_judged", 0.01, {{0, 1000}, {1, 1999}}, false},
                      // Only 900 of the 2,400 were earned in the last 24 hours.
                      CostLimitCase{"points_older_than_a_day_do_not_count", 0.01, {{0, 0}, {7, 1500}, {31, 2400}},
                                    false}),
    [](const ::testing::TestParamInfo<CostLimitCase>& info) { return std::string(info.param.what); });

TEST_F(CostLimitTest, TheStopNamesTheLimitAndTheFigure) {
  read_points({{0, 1000}, {1, 3000}});
  grinder->update_settings(Json{{"position_close_cooldown", 0}, {"max_cost_per_1000_points", 0.1}});
  script_a_fill();
  grinder->start();
  grinder->join_worker();
  EXPECT_FALSE(grinder->running());
  EXPECT_TRUE(user_log.contains(
      "⛔ 最近 24 小时每千分成本 $0.15（成本 $0.30，积分 2000.00）已达每千分成本上限 $0.10，停止该账户"))
      << user_log.text();
  EXPECT_TRUE(user_log.contains("💡 检查策略设置后手动重新启动"));
}

TEST_F(GrinderLedgerTest, ALimitStopReportsWhatTheExchangeStillHolds) {
  struct Case {
    const char* what;
    std::function<void(FakeExchange&)> left;  // the answers of the check after the exit cancel
    std::string line;
  };
  const Case cases[] = {
      {"a position and an order",
       [](FakeExchange& f) {
         f.script("get_open_orders", reply({{"result", Json::array({{{"side", "buy"}, {"price", "99950"}}})}}));
         f.script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
       },
       "⚠️ 停止后仍有 1 个挂单、1 个持仓，请检查交易所"},
      {"the question fails",
       [](FakeExchange& f) { f.script("get_open_orders", fail_request("Connection refused")); },
       "⚠️ 停止后无法确认交易所上的挂单和持仓：Connection refused，请检查交易所"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    user_log.clear();
    // A session of its own: a start on the day of an earlier limit stop would end at once.
    exchange = std::make_shared<FakeExchange>(clock);
    grinder = std::make_unique<DualCampaignGrinder>(exchange, "acct", clock);
    grinder->set_log_callback(user_log.callback());
    grinder->update_settings(Json{{"position_close_cooldown", 0}, {"max_daily_loss_usd", 0.2}});
    exchange->script("get_symbol_price", reply({{"mark_price", "99990"}}));
    // The hedge's pass reads the positions, then the loop ends by the limit.
    exchange->script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
    exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));
    // The hedge's cancel, then the exit cancel, after which the check's
    // answers are scripted.
    exchange->script("cancel_all_orders", reply(Json::array()));
    exchange->script("cancel_all_orders", [this, &c](const Json&) {
      c.left(*exchange);
      return Json::array();
    });
    grinder->start();
    grinder->join_worker();
    EXPECT_TRUE(user_log.contains(c.line)) << user_log.text();
  }
}

}  // namespace
}  // namespace campaign_desk::testing

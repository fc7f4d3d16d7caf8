// Texts made from records and statistics: the strategy summary of an
// account's overrides, and the live monitor's rows and counters.
#include <gtest/gtest.h>

#include "accounts/account_display.h"
#include "accounts/monitor_figures.h"

namespace campaign_desk {
namespace {

TEST(StrategySummary, ListsTheOverridesThatCountInFieldOrder) {
  AccountInfo account;
  EXPECT_EQ(strategy_summary(account), "使用全局默认值");

  account.strategy_reorder_delay = 0;  // present but zero: not listed
  account.strategy_order_size = "";
  EXPECT_EQ(strategy_summary(account), "使用全局默认值");

  account.strategy_volatility_threshold = 5;
  account.strategy_close_cooldown = 150;
  account.strategy_bps_target = 7.5;
  account.strategy_leverage = 3;
  account.strategy_order_size = "0";
  account.strategy_price_threshold = 1;
  account.strategy_reorder_delay = 20;
  EXPECT_EQ(strategy_summary(account),
            "订单大小: 0 | 杠杆: 3x | BPS: 7.5 | 阈值: 1.0 | 静默期: 2分钟 | 重挂延迟: 20秒 | 波动阈值: 5.0bps");
}

TEST(LoginAlias, AnAnswerWithoutAnAliasOrWithANullOneShowsNA) {
  const struct {
    Json answer;
    const char* shown;
  } cases[] = {
      {Json{{"alias", "maker-1"}}, "maker-1"},
      {Json{{"alias", nullptr}}, "N/A"},
      {Json::object(), "N/A"},
      {Json{{"alias", 7}}, "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(login_alias_text(c.answer), c.shown) << c.answer.dump();
}

GrinderStats stats(std::int64_t cycles, double uptime, double hours, Json points, bool bid, bool ask) {
  GrinderStats s;
  s.total_cycles = cycles;
  s.uptime_minutes = uptime;
  s.maker_hours = hours;
  s.maker_points = std::move(points);
  s.maker_points_formatted = "formatted";
  s.bid_active = bid;
  s.ask_active = ask;
  return s;
}

TEST(MonitorFigures, RowCellsFollowTheColumns) {
  const auto cells = monitor_row_cells("alice", stats(12, 3.456, 1.005, 0, true, false));
  EXPECT_EQ(cells, (std::array<std::string, 7>{"alice", "12", "3.5 分钟", "formatted", "1.00", "✅", "❌"}));
}

TEST(MonitorFigures, CountersSumTheSessionsAndReadTextPoints) {
  const std::vector<AccountStatsEntry> entries = {
      {"a", "0xa", true, stats(2, 1.25, 0.5, "2743501", true, true)},
      {"b", "0xb", false, stats(3, 0.5, 0.25, 1000000, false, false)},
  };
  const MonitorCounters counters = monitor_counters(5, entries);
  EXPECT_EQ(monitor_counter_texts(counters),
            (std::array<std::string, 7>{"5", "2", "1", "5", "1.8 分钟", "0.75", "3.74分"}));

  auto broken = entries;
  broken[1].stats.maker_points = "12.5";  // text that is no whole number
  EXPECT_EQ(monitor_counter_texts(monitor_counters(5, broken))[6], "?");
  EXPECT_EQ(monitor_counter_texts(monitor_counters(0, {}))[6], "0.00分");
}

// `day_cost`: the UTC day's cost, an earlier session's of the day included.
AccountStatsEntry costed(const char* name, Json points, double fees, double cost, double day_cost = 2) {
  AccountStatsEntry entry{name, std::string("0x") + name, true, stats(1, 1, 1, std::move(points), true, true)};
  entry.fees_usd = fees;
  entry.cost_usd = cost;
  entry.day_cost_usd = day_cost;
  return entry;
}

// 2,500 points (as shown) that cost $1.25: $0.50 per 1,000 at any value; the
// net is the points' worth at the value less the cost.
TEST(MonitorFigures, CostCellsValueThePointsAtTheSetting) {
  const struct {
    const char* what;
    AccountStatsEntry entry;
    double usd_per_1000_points;
    CostCells cells;
  } cases[] = {
      {"the default value", costed("a", 2'500'000'000, 0.5, 1.25), 1, {"$0.50", "$1.25", "$0.50", "$1.25", "$2.00"}},
      {"points worth less than their cost", costed("a", 2'500'000'000, 0.5, 1.25), 0.2,
       {"$0.50", "$1.25", "$0.50", "$-0.75", "$2.00"}},
      {"points worth more", costed("a", "2500000000", 0.5, 1.25), 3.5, {"$0.50", "$1.25", "$0.50", "$7.50", "$2.00"}},
      {"no point yet: no cost per points, the net is the loss", costed("a", 0, 0.5, 1.25), 3.5,
       {"$0.50", "$1.25", "-", "$-1.25", "$2.00"}},
      {"points that do not read", costed("a", "12.5", 0.5, 1.25), 3.5, {"$0.50", "$1.25", "-", "-", "$2.00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cost_row_cells(c.entry, c.usd_per_1000_points), c.cells);
    EXPECT_EQ(cost_total_cells({c.entry}, c.usd_per_1000_points), c.cells) << "one account's counters are its row";
  }
}

TEST(MonitorFigures, CostCountersSumFeesCostAndPointsBeforeDividing) {
  // 2,500 and 500 points; $1.25 and a $0.10 gain: $1.15 for 3,000 points;
  // the day's costs $2.00 and $0.30.
  const std::vector<AccountStatsEntry> entries = {costed("a", 2'500'000'000, 0.5, 1.25),
                                                  costed("b", "500000000", 0.25, -0.1, 0.3)};
  EXPECT_EQ(cost_total_cells(entries, 2), (CostCells{"$0.75", "$1.15", "$0.38", "$4.85", "$2.30"}));
  EXPECT_EQ(cost_total_cells({}, 2), (CostCells{"$0.00", "$0.00", "-", "$0.00", "$0.00"}));

  auto broken = entries;
  broken[1].stats.maker_points = "12.5";
  EXPECT_EQ(cost_total_cells(broken, 2), (CostCells{"$0.75", "$1.15", "-", "-", "$2.30"}));
}

}  // namespace
}  // namespace campaign_desk

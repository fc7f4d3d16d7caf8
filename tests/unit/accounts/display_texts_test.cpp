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

}  // namespace
}  // namespace campaign_desk

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_display.h"  // kSignInLapsedText
#include "accounts/session_registry.h"
#include "common/json.h"
#include "engine/grinder_stats.h"

namespace campaign_desk {

// The live monitor's statistics table: headings and the cells of one row.
inline constexpr std::array<const char*, 7> kMonitorHeadings = {"账户", "轮数", "在线时长", "积分",
                                                                 "Maker Hours", "买单", "卖单"};
// An account whose sign-in could not be renewed shows kSignInLapsedText
// after its name.
std::array<std::string, 7> monitor_row_cells(const std::string& account_name, const GrinderStats& stats,
                                             bool sign_in_failing = false);

// The cost columns that follow the seven: fees, cost (fees less the realised
// result of the hedged fills), cost per 1,000 points ("-" before any point)
// and net (the points' worth at `usd_per_1000_points`, the setting, less the
// cost), each in USD and over the session; then the cost of the UTC day,
// earlier sessions of the day included. Points that do not read as a number
// show "-" twice.
inline constexpr std::size_t kCostCellCount = 5;
using CostCells = std::array<std::string, kCostCellCount>;
inline constexpr std::size_t kNetCell = 3;
inline constexpr std::array<const char*, kCostCellCount> kCostHeadings = {"手续费", "成本", "每千分成本", "净收益",
                                                                          "今日成本"};
CostCells cost_row_cells(const AccountStatsEntry& entry, double usd_per_1000_points);
// The same over every entry, fees, costs and points summed: the monitor's
// cost counters, which for one account equal its row.
CostCells cost_total_cells(const std::vector<AccountStatsEntry>& entries, double usd_per_1000_points);
inline constexpr std::array<const char*, kCostCellCount> kCostCounterCaptions = {"总手续费", "总成本", "每千分成本",
                                                                                 "总净收益", "今日总成本"};

// The seven counters of the live monitor.
struct MonitorCounters {
  std::size_t total_accounts = 0;
  std::size_t active_accounts = 0;
  std::size_t running_accounts = 0;
  std::int64_t total_cycles = 0;
  double total_uptime_minutes = 0;
  double total_maker_hours = 0;
  // Raw points (shown divided by 1,000,000); nothing when a value could not
  // be read as a whole number.
  std::optional<double> total_maker_points = 0.0;
};

inline constexpr std::array<const char*, 7> kMonitorCounterCaptions = {
    "总账户", "活跃账户", "运行中", "总轮数", "总在线时长", "总 Maker Hours", "总积分"};

// Sums the statistics of the logged-in accounts; `total_accounts` is the
// number of accounts in the store.
MonitorCounters monitor_counters(std::size_t total_accounts, const std::vector<AccountStatsEntry>& entries);

// The counters' texts, in caption order.
std::array<std::string, 7> monitor_counter_texts(const MonitorCounters& counters);

// A raw points value as a number: a number as it is, a text read as a whole
// number. Throws std::invalid_argument on anything else.
double maker_points_value(const Json& value);

// Raw points as the monitor shows them: divided by 1,000,000, two decimals, "分".
std::string points_total_text(double raw_points);

}  // namespace campaign_desk

/*
 * Turns account statistics into ready-made strings for the live monitor and keeps no state between
 * calls. The cost cells of one account and of the whole list pass through the same formatter, so
 * both round and fall back alike. Raw points are parsed in one function that throws on an
 * unreadable value; its callers here catch that and end up with "-" or "?" while the other figures
 * still show. Sums are taken on unrounded numbers, and rounding happens only when the text is
 * made.
 */
#include "accounts/monitor_figures.h"

#include <stdexcept>

#include <fmt/format.h>

#include "accounts/account_info.h"
#include "engine/account_ledger.h"

namespace campaign_desk {

std::array<std::string, 7> monitor_row_cells(const std::string& account_name, const GrinderStats& stats,
                                             bool sign_in_failing) {
  // Cells and kMonitorHeadings are matched by position alone, so a change of order here needs the
  // same change there.
  return {sign_in_failing ? account_name + " " + kSignInLapsedText : account_name,
          std::to_string(stats.total_cycles),
          fmt::format("{:.1f} 分钟", stats.uptime_minutes),
          stats.maker_points_formatted,
          fmt::format("{:.2f}", stats.maker_hours),
          stats.bid_active ? "✅" : "❌",
          stats.ask_active ? "✅" : "❌"};
}

namespace {

// Points as shown (raw / 1,000,000), or nothing when they do not read.
std::optional<double> shown_points(const GrinderStats& stats) {
  try {
    // Raw 2,500,000 becomes 2.5 here. The cost functions expect this scale, while MonitorCounters
    // keeps raw points.
    return maker_points_value(stats.maker_points) / 1e6;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

CostCells cost_cells(double fees_usd, double cost_usd, std::optional<double> points, double usd_per_1000_points,
                     double day_cost_usd) {
  const auto usd = [](double value) { return fmt::format("${:.2f}", value); };
  // Two cases lead to "-": points that did not read, and a cost_per_1000_points without a result.
  // Net needs only readable points, so with zero points it still shows an amount. A negative
  // amount puts the sign after the dollar: -1.5 gives "$-1.50".
  const std::optional<double> per_1000 = points ? cost_per_1000_points(cost_usd, *points) : std::nullopt;
  return {usd(fees_usd), usd(cost_usd), per_1000 ? usd(*per_1000) : std::string("-"),
          points ? usd(net_usd(*points, cost_usd, usd_per_1000_points)) : std::string("-"), usd(day_cost_usd)};
}

}  // namespace

CostCells cost_row_cells(const AccountStatsEntry& entry, double usd_per_1000_points) {
  return cost_cells(entry.fees_usd, entry.cost_usd, shown_points(entry.stats), usd_per_1000_points,
                    entry.day_cost_usd);
}

CostCells cost_total_cells(const std::vector<AccountStatsEntry>& entries, double usd_per_1000_points) {
  double fees = 0;
  double cost = 0;
  double day_cost = 0;
  // Starts as a known zero, so an empty list shows a net amount and not "-".
  std::optional<double> points = 0.0;
  for (const auto& entry : entries) {
    fees += entry.fees_usd;
    cost += entry.cost_usd;
    day_cost += entry.day_cost_usd;
    const std::optional<double> own = shown_points(entry.stats);
    // One unreadable entry makes the sum unknown for good, whatever follows; fees and costs are
    // still added up.
    points = points && own ? std::optional<double>(*points + *own) : std::nullopt;
  }
  // The ratio comes from the sums, not from averaging rows: $1 for 1,000 points and $1 for 3,000
  // give $2 over 4,000, or $0.50 per 1,000.
  return cost_cells(fees, cost, points, usd_per_1000_points, day_cost);
}

double maker_points_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (const auto whole = parse_whole_number(value.get<std::string>())) return static_cast<double>(*whole);
    throw std::invalid_argument(fmt::format("invalid literal for int() with base 10: '{}'", value.get<std::string>()));
  }
  throw std::invalid_argument("maker points are neither a number nor a text");
}

MonitorCounters monitor_counters(std::size_t total_accounts, const std::vector<AccountStatsEntry>& entries) {
  MonitorCounters counters;
  counters.total_accounts = total_accounts;
  counters.active_accounts = entries.size();
  double points = 0;
  bool points_known = true;
  for (const auto& entry : entries) {
    if (entry.running) ++counters.running_accounts;
    counters.total_cycles += entry.stats.total_cycles;
    counters.total_uptime_minutes += entry.stats.uptime_minutes;
    counters.total_maker_hours += entry.stats.maker_hours;
    try {
      points += maker_points_value(entry.stats.maker_points);
    } catch (const std::invalid_argument&) {
      // Only the points of this entry are lost; its cycles, uptime and maker hours were added
      // above.
      points_known = false;
    }
  }
  counters.total_maker_points = points_known ? std::optional<double>(points) : std::nullopt;
  return counters;
}

std::string points_total_text(double raw_points) { return fmt::format("{:.2f}分", raw_points / 1000000.0); }

std::array<std::string, 7> monitor_counter_texts(const MonitorCounters& counters) {
  // A known total of zero reads "0.00分"; "?" is left for an unknown one.
  return {std::to_string(counters.total_accounts),
          std::to_string(counters.active_accounts),
          std::to_string(counters.running_accounts),
          std::to_string(counters.total_cycles),
          fmt::format("{:.1f} 分钟", counters.total_uptime_minutes),
          fmt::format("{:.2f}", counters.total_maker_hours),
          counters.total_maker_points ? points_total_text(*counters.total_maker_points) : "?"};
}

}  // namespace campaign_desk

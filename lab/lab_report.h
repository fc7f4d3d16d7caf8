#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "lab/ideal_breakdown.h"
#include "lab/strategy_run.h"

namespace campaign_desk::lab {

// One set's figures per hour of market time, as the lab reports them.
struct LabRow {
  Json settings;         // the keyword set that ran
  bool current = false;  // the user's current settings
  double hours = 0;
  double points_per_hour = 0;
  double ideal_share = 0;      // of two quotes of the order size at the full tier all the time
  double maker_hours = 0;      // earned over the run
  double two_sided_share = 0;  // of the time with a bid and an ask both within the maker-hours band
  double fills_per_hour = 0;
  std::optional<double> fill_to_flat_median;  // seconds; none without a position that went flat
  std::optional<double> fill_to_flat_max;
  double pnl_per_hour = 0;                    // USD, realised (the cost of hedging when below 0)
  std::optional<double> pnl_per_1000_points;  // none without points
  std::int64_t guard_trips = 0;
  double requests_per_hour = 0;  // what the exchange would see
  double net_points_per_hour = 0;  // points less the realised cost at the points' value
  bool stopped_early = false;
  // Of the quotes sent, the share that met the mark on arrival (filled at
  // once, or rejected when post-only); none without a quote.
  std::optional<double> crossed_on_arrival_share;
  // Where the ideal went, tick by tick, as shares that add up to 1: earned
  // (ideal_share but for more than the order size resting on a side), lost
  // to the minimum rest, to each cause of no quote, to the lower tiers.
  IdealParts ideal_parts;

  // Set by a sweep over several seeds and by its ranking.
  int seeds = 1;                            // the runs this row is the mean of
  std::optional<double> worst_objective;    // the objective on the worst of them
  std::optional<std::uint64_t> worst_seed;
  bool meets_limits = true;
  bool pareto_front = false;  // no other row within the limits earns more points at less cost
};

// `usd_per_1000_points`: what 1,000 points are worth, to set the cost of
// hedging against the points (above 0).
LabRow lab_row(const Json& settings, const StrategyFigures& figures, double usd_per_1000_points);

// The rows as CSV: a header line, then one line per row, the settings under
// `keys` (the eight strategy keys, say) before the figures.
std::string rows_csv(const std::vector<LabRow>& rows, const std::vector<std::string>& keys);

// The rows as JSON, with the conditions they ran under.
Json rows_json(const std::vector<LabRow>& rows, const LabConditions& conditions, double usd_per_1000_points);

// A number as the reports show it: at most `decimals` decimals, no trailing
// zeros, no "-0".
std::string report_number(double value, int decimals);

}  // namespace campaign_desk::lab

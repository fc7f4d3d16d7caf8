#include "lab/tab_sweep.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "accounts/strategy_ranges.h"
#include "lab/sweep.h"
#include "lab/sweep_ranking.h"

namespace campaign_desk::lab {
namespace {

// Points are weighed against the hedging cost at what the tab's settings
// say 1,000 points are worth.
double usd_per_1000_points(const TabSweep& sweep) {
  const auto it = sweep.current.find("usd_per_1000_points");
  return it != sweep.current.end() && it->is_number() ? it->get<double>() : kDefaultUsdPer1000Points;
}

// `values` in settings units, held to the key's range, rounded to the tab's
// step (so that a row copies back as the tab would show it), without repeats.
SweepAxis axis(const std::string& key, const std::vector<double>& values) {
  const StrategyRange& range = *strategy_range(key);
  const double step = range.step * range.settings_per_unit;
  SweepAxis result{key, {}};
  std::vector<double> seen;
  for (double value : values) {
    value = std::clamp(value, range.settings_from(), range.settings_to());
    value = std::round(std::round(value / step) * step * 1e6) / 1e6;  // 0.3, not 0.30000000000000004
    if (std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
    seen.push_back(value);
  }
  std::sort(seen.begin(), seen.end());
  for (const double value : seen) {
    if (key == "position_close_cooldown")
      result.values.push_back(static_cast<std::int64_t>(value));
    else
      result.values.push_back(value);
  }
  return result;
}

}  // namespace

TabSweep sweep_around(const Json& current) {
  const double bps = current.at("bps_target").get<double>();
  const double threshold = current.at("price_adjust_threshold").get<double>();
  const double quiet = static_cast<double>(current.at("position_close_cooldown").get<std::int64_t>());
  const std::vector<SweepAxis> axes = {
      axis("bps_target", {bps - 2, bps, bps + 2}),
      axis("price_adjust_threshold", {threshold / 2, threshold, threshold * 2}),
      axis("position_close_cooldown", quiet > 0 ? std::vector<double>{quiet / 2, quiet, quiet * 2}
                                                : std::vector<double>{0, 60, 300}),
  };
  TabSweep sweep{current, {}};
  for (const Json& overrides : sweep_grid(axes)) {
    Json set = current;
    for (auto it = overrides.begin(); it != overrides.end(); ++it) set[it.key()] = it.value();
    sweep.sets.push_back(std::move(set));
  }
  // The tab's own values may lie between the steps (a quiet period of 2.5
  // minutes rounds to 3): the current set runs as it stands all the same.
  if (std::find(sweep.sets.begin(), sweep.sets.end(), current) == sweep.sets.end()) sweep.sets.push_back(current);
  return sweep;
}

LabConditions sweep_conditions(SweepMarket market, double hours) {
  LabConditions conditions;
  conditions.hours = hours;
  conditions.market.volatility_bps = market == SweepMarket::kCalm ? 1 : 3;
  conditions.market.seed = 1;
  return conditions;
}

unsigned sweep_threads() { return std::max(2u, std::thread::hardware_concurrency()) - 1; }

std::vector<LabRow> ranked_rows(const TabSweep& sweep, const std::vector<StrategyFigures>& figures) {
  std::vector<LabRow> rows;
  for (std::size_t i = 0; i < sweep.sets.size() && i < figures.size(); ++i) {
    rows.push_back(lab_row(sweep.sets[i], figures[i], usd_per_1000_points(sweep)));
    rows.back().current = sweep.sets[i] == sweep.current;
  }
  rank_rows(rows, Objective::net, {});  // best net points first; equal rows keep their order
  return rows;
}

std::vector<LabRow> ranked_rows(const TabSweep& sweep, const std::vector<std::vector<StrategyFigures>>& figures,
                                const std::vector<std::uint64_t>& seeds) {
  std::vector<LabRow> rows;
  for (std::size_t i = 0; i < sweep.sets.size(); ++i) {
    std::vector<LabRow> per_seed;
    for (const auto& on_seed : figures) per_seed.push_back(lab_row(sweep.sets[i], on_seed.at(i), usd_per_1000_points(sweep)));
    rows.push_back(mean_over_seeds(per_seed, seeds, Objective::net));
    rows.back().current = sweep.sets[i] == sweep.current;
  }
  rank_rows(rows, Objective::net, {});
  return rows;
}

}  // namespace campaign_desk::lab

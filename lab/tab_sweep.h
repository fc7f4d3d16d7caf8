#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "lab/lab_report.h"
#include "lab/strategy_run.h"

namespace campaign_desk::lab {

// The sweep the strategy tab runs: the three settings that matter most for
// points, each at the tab's value and a step to either side, the other five
// held at the tab's values.
struct TabSweep {
  Json current;            // the tab's settings
  std::vector<Json> sets;  // every combination, the current set among them
};

// bps_target ± 2, price_adjust_threshold halved and doubled, the quiet
// period halved and doubled (0, 1 and 5 minutes when it is off), each held to
// its range on the tab and without repeats.
TabSweep sweep_around(const Json& current);

// The market a sweep runs on.
enum class SweepMarket { kCalm, kRough };
LabConditions sweep_conditions(SweepMarket market, double hours);

// How many sets run at once: every core but one, which stays with the window
// and the accounts that quote for real (at least one).
unsigned sweep_threads();

// One row per set, best net points first, the current set marked; points
// weighed against the cost at the current set's usd_per_1000_points.
std::vector<LabRow> ranked_rows(const TabSweep& sweep, const std::vector<StrategyFigures>& figures);

// The same over several seeds: figures[k][i] is set i on seeds[k]. Each row
// the mean over the seeds, its worst seed's net points beside it, best mean
// first.
std::vector<LabRow> ranked_rows(const TabSweep& sweep, const std::vector<std::vector<StrategyFigures>>& figures,
                                const std::vector<std::uint64_t>& seeds);

}  // namespace campaign_desk::lab

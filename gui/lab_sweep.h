#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "lab/lab_report.h"
#include "lab/strategy_run.h"

namespace campaign_desk::gui {

// The strategy lab as the strategy tab runs it: the three settings that
// matter most for points, each at the tab's value and a step to either side,
// the other five held at the tab's values.
struct LabSweep {
  Json current;           // the tab's settings
  std::vector<Json> sets;  // every combination, the current set among them
};

// bps_target ± 2, price_adjust_threshold halved and doubled, the quiet
// period halved and doubled (0, 1 and 5 minutes when it is off), each held to
// its range on the tab and without repeats.
LabSweep lab_sweep_around(const Json& current);

// The market a sweep runs on.
enum class LabMarket { kCalm, kRough };
lab::LabConditions lab_conditions(LabMarket market, double hours);

// One row per set, best net points first, the current set marked.
std::vector<lab::LabRow> lab_rows(const LabSweep& sweep, const std::vector<lab::StrategyFigures>& figures);

}  // namespace campaign_desk::gui

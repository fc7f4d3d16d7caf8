#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "common/json.h"
#include "lab/lab_report.h"
#include "lab/strategy_run.h"
#include "lab/sweep_ranking.h"

namespace campaign_desk::lab {

// How a walk-forward run picks and weighs its sets.
struct WalkForwardPlan {
  double fit_hours = 24;  // each fitting window
  double test_hours = 6;  // the window after it, where the pick is tried
  Objective objective = Objective::net;
  std::vector<RowLimit> limits;
  double usd_per_1000_points = 1;
  unsigned threads = 1;
};

// One step: the set that ranked first on the fitting window, and how it and
// the current set did on the testing window after it.
struct WalkForwardWindow {
  double fit_from_hours = 0;  // from the path's start
  double test_from_hours = 0;
  double test_to_hours = 0;
  std::size_t chosen = 0;     // index into the sets
  LabRow fit;                 // the chosen set on the fitting window
  LabRow test;                // the chosen set on the testing window
  LabRow current_test;        // the current set on the testing window
};

struct WalkForwardReport {
  std::vector<WalkForwardWindow> windows;
  LabRow out_of_sample;          // the chosen sets over every testing window (means; worst window shown)
  LabRow current_out_of_sample;  // the current set over the same windows
};

// Windows step by the test length: fit [k·t, k·t + f), test [k·t + f,
// k·t + f + t), as many as the path holds. Throws std::invalid_argument when
// the path is shorter than one fitting and one testing window. `progress`
// gets the share of the runs done.
WalkForwardReport walk_forward(const std::vector<Json>& sets, std::size_t current, const LabConditions& conditions,
                               const PricePath& path, const WalkForwardPlan& plan,
                               const std::function<void(double)>& progress = {});

}  // namespace campaign_desk::lab

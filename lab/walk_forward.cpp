/*
 * Tests a choice of settings on prices it was not fitted to. Each step ranks all the sets on a
 * fitting window, then runs the winner and the current set on the testing window that follows. The
 * test rows are gathered across the steps and averaged at the end, with window numbers standing in
 * for seeds.
 */
#include "lab/walk_forward.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "lab/sweep.h"

namespace campaign_desk::lab {
namespace {

LabConditions on_window(const LabConditions& conditions, const PricePath& path, double from_hours, double to_hours) {
  LabConditions window = conditions;
  window.market.path = std::make_shared<PricePath>(path.window(from_hours * 3600, to_hours * 3600));
  window.hours = to_hours - from_hours;
  return window;
}

}  // namespace

WalkForwardReport walk_forward(const std::vector<Json>& sets, std::size_t current, const LabConditions& conditions,
                               const PricePath& path, const WalkForwardPlan& plan,
                               const std::function<void(double)>& progress) {
  if (sets.empty() || current >= sets.size()) throw std::invalid_argument("walk-forward needs sets and a current one");
  if (!(plan.fit_hours > 0) || !(plan.test_hours > 0))
    throw std::invalid_argument("walk-forward windows need some hours");
  const double span_hours = path.span_seconds() / 3600;
  // A span of 24 h with 12 h to fit and 4 h to test gives (24 - 12) / 4 = 3 steps. The small
  // addition keeps a quotient that rounding left just under a whole number from losing its last
  // window.
  const auto steps = static_cast<std::size_t>(std::floor((span_hours - plan.fit_hours) / plan.test_hours + 1e-9));
  if (span_hours < plan.fit_hours + plan.test_hours - 1e-9 || steps == 0)
    throw std::invalid_argument(fmt::format("walk-forward needs {} h of prices for one fitting and one testing window; "
                                            "the market spans {} h",
                                            plan.fit_hours + plan.test_hours, span_hours));

  // Each step runs every set once to fit and two more to test, so this is the total that progress
  // is divided by.
  const double runs = static_cast<double>(steps * (sets.size() + 2));
  double done = 0;
  const auto run = [&](const std::vector<Json>& some, const LabConditions& window) {
    const auto share = [&](double part) {
      if (progress) progress((done + part * static_cast<double>(some.size())) / runs);
    };
    std::vector<StrategyFigures> figures = run_sets(some, window, plan.threads, share);
    // Added only after the batch ends, because share counts the running batch on top of done.
    done += static_cast<double>(some.size());
    std::vector<LabRow> rows;
    for (std::size_t i = 0; i < some.size(); ++i) rows.push_back(lab_row(some[i], figures[i], plan.usd_per_1000_points));
    return rows;
  };

  WalkForwardReport report;
  std::vector<LabRow> tests;
  std::vector<LabRow> current_tests;
  std::vector<std::uint64_t> window_numbers;
  for (std::size_t step = 0; step < steps; ++step) {
    WalkForwardWindow window;
    // Steps advance by the testing hours, so testing windows adjoin while fitting windows may
    // overlap: with 12 h and 4 h the second step fits on 4 to 16 and tests on 16 to 20.
    window.fit_from_hours = static_cast<double>(step) * plan.test_hours;
    window.test_from_hours = window.fit_from_hours + plan.fit_hours;
    window.test_to_hours = window.test_from_hours + plan.test_hours;

    std::vector<LabRow> fitted = run(sets, on_window(conditions, path, window.fit_from_hours, window.test_from_hours));
    rank_rows(fitted, plan.objective, plan.limits);
    // The sets differ from each other, so the first row's settings name it.
    window.chosen = static_cast<std::size_t>(std::find(sets.begin(), sets.end(), fitted.front().settings) - sets.begin());
    window.fit = fitted.front();

    // The current set runs even when it is also the chosen one, which keeps the count of two that
    // runs assumes.
    const std::vector<LabRow> tested = run({sets[window.chosen], sets[current]},
                                           on_window(conditions, path, window.test_from_hours, window.test_to_hours));
    window.test = tested[0];
    window.current_test = tested[1];
    tests.push_back(window.test);
    current_tests.push_back(window.current_test);
    window_numbers.push_back(step + 1);
    report.windows.push_back(std::move(window));
  }
  // worst_seed in these two rows is therefore a window number, counted from 1.
  report.out_of_sample = mean_over_seeds(tests, window_numbers, plan.objective);
  report.current_out_of_sample = mean_over_seeds(current_tests, window_numbers, plan.objective);
  return report;
}

}  // namespace campaign_desk::lab

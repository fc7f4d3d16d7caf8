// Walk-forward: the random walk as a path, windows of it, and the pick of
// each fitting window tried on the window after it.
#include "lab/walk_forward.h"

#include <gtest/gtest.h>

#include "lab/quiet_grinders.h"
#include "lab/sweep.h"

namespace campaign_desk::lab {
namespace {

Json settings(double bps_target, double threshold) {
  return Json{{"bps_target", bps_target}, {"order_size", "0.0100"},              {"leverage", 10},
              {"reorder_interval", 0},    {"price_adjust_threshold", threshold}, {"position_close_cooldown", 0},
              {"reorder_delay", 0},       {"volatility_threshold", 6.0}};
}

LabConditions walk(double hours) {
  LabConditions conditions;
  conditions.hours = hours;
  conditions.market.volatility_bps = 1;
  conditions.market.seed = 3;
  return conditions;
}

TEST(PricePathWindow, HoldsThePointsWithinAndThePricesAtBothEnds) {
  const PricePath path({{0, 100}, {10, 110}, {20, 90}, {30, 100}});
  const PricePath window = path.window(5, 25);
  EXPECT_DOUBLE_EQ(window.span_seconds(), 20);
  EXPECT_EQ(window.size(), 4u);  // 5 s, the points at 10 s and 20 s, 25 s
  EXPECT_DOUBLE_EQ(window.price_at(0), 105);
  EXPECT_DOUBLE_EQ(window.price_at(5), 110);
  EXPECT_DOUBLE_EQ(window.price_at(15), 90);
  EXPECT_DOUBLE_EQ(window.price_at(20), 95);
  EXPECT_THROW(path.window(5, 5), PricePathError);
}

// The path of the walk is the walk: a run on it meets the same marks at
// every tick, so its figures are the walk's own.
TEST(RandomWalkPath, ARunOnItIsTheRunOnTheWalk) {
  const QuietGrinders quiet;
  const LabConditions on_walk = walk(0.5);
  LabConditions on_path = on_walk;
  on_path.market.path = std::make_shared<PricePath>(random_walk_path(on_walk));
  EXPECT_DOUBLE_EQ(on_path.market.path->span_seconds(), 1800);

  const StrategyFigures a = run_strategy(settings(3, 1), on_walk);
  const StrategyFigures b = run_strategy(settings(3, 1), on_path);
  EXPECT_GT(a.exchange.fills, 0);  // a close quote, so the walk's moves matter
  EXPECT_EQ(a.exchange.fills, b.exchange.fills);
  EXPECT_EQ(a.exchange.requests, b.exchange.requests);
  EXPECT_DOUBLE_EQ(a.exchange.points, b.exchange.points);
  EXPECT_DOUBLE_EQ(a.exchange.realised_pnl, b.exchange.realised_pnl);
}

TEST(WalkForward, EachWindowTriesThePickOfTheWindowBeforeIt) {
  const QuietGrinders quiet;
  const LabConditions conditions = walk(3);
  const PricePath path = random_walk_path(conditions);
  const std::vector<Json> sets = {settings(3, 1), settings(8, 2), settings(5, 1)};
  WalkForwardPlan plan;
  plan.fit_hours = 1;
  plan.test_hours = 1;
  plan.threads = 3;

  const WalkForwardReport report = walk_forward(sets, 2, conditions, path, plan);

  ASSERT_EQ(report.windows.size(), 2u);  // fit 0–1 h test 1–2 h; fit 1–2 h test 2–3 h
  EXPECT_DOUBLE_EQ(report.windows[1].fit_from_hours, 1);
  EXPECT_DOUBLE_EQ(report.windows[1].test_from_hours, 2);
  EXPECT_DOUBLE_EQ(report.windows[1].test_to_hours, 3);
  for (const auto& window : report.windows) {
    // The pick is what ranks first on the fitting window run on its own.
    LabConditions fit = conditions;
    fit.hours = 1;
    fit.market.path = std::make_shared<PricePath>(path.window(window.fit_from_hours * 3600, window.test_from_hours * 3600));
    const std::vector<StrategyFigures> figures = run_sets(sets, fit, 3);
    std::vector<LabRow> rows;
    for (std::size_t i = 0; i < sets.size(); ++i) rows.push_back(lab_row(sets[i], figures[i], 1));
    rank_rows(rows, Objective::net, {});
    EXPECT_EQ(sets[window.chosen], rows.front().settings);
    EXPECT_EQ(window.fit.settings, sets[window.chosen]);
    EXPECT_DOUBLE_EQ(window.fit.net_points_per_hour, rows.front().net_points_per_hour);
  }
  EXPECT_EQ(report.out_of_sample.seeds, 2);
  EXPECT_DOUBLE_EQ(report.out_of_sample.points_per_hour,
                   (report.windows[0].test.points_per_hour + report.windows[1].test.points_per_hour) / 2);
  EXPECT_DOUBLE_EQ(report.current_out_of_sample.net_points_per_hour,
                   (report.windows[0].current_test.net_points_per_hour +
                    report.windows[1].current_test.net_points_per_hour) / 2);

  plan.fit_hours = 2.5;
  EXPECT_THROW(walk_forward(sets, 0, conditions, path, plan), std::invalid_argument);  // no room for a test window
}

}  // namespace
}  // namespace campaign_desk::lab

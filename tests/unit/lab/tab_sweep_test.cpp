// The sets the strategy tab sweeps around its settings, at the ranges' edges
// and between the steps.
#include "lab/tab_sweep.h"

#include <gtest/gtest.h>

#include <set>

namespace campaign_desk::lab {
namespace {

TEST(SweepAround, StepsToEachSideWithinTheRangesAndKeepsTheCurrentSet) {
  const auto settings = [](double bps, double threshold, std::int64_t quiet) {
    return Json{{"bps_target", bps},       {"order_size", "0.0050"},        {"leverage", 10},
                {"reorder_interval", 0},   {"price_adjust_threshold", threshold}, {"position_close_cooldown", quiet},
                {"reorder_delay", 30},     {"volatility_threshold", 6.0}};
  };
  // The lists hold the values expected per swept setting, in rising order. A side with no room
  // drops out: at the edges 2 × 2 × 3 gives 12 sets, against 3 × 3 × 3 = 27 for the defaults.
  // Between the steps the current cooldown of 150 is not among 60, 180 and 300, so the current set
  // is added to the 27, making 28.
  const struct {
    const char* what;
    Json current;
    std::vector<double> bps, thresholds;
    std::vector<std::int64_t> quiet;
    std::size_t sets;
  } cases[] = {
      {"the defaults", settings(5, 1, 300), {3, 5, 7}, {0.5, 1, 2}, {180, 300, 600}, 27},
      {"at the ranges' edges", settings(30, 0.1, 0), {28, 30}, {0.1, 0.2}, {0, 60, 300}, 12},
      {"between the steps", settings(1.5, 0.3, 150), {1, 1.5, 3.5}, {0.1, 0.3, 0.6}, {60, 180, 300}, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TabSweep sweep = sweep_around(c.current);
    ASSERT_EQ(sweep.sets.size(), c.sets);
    // Exactly once: it must not be missing when it lies off the steps, nor be doubled when the
    // grid already holds it.
    EXPECT_EQ(std::count(sweep.sets.begin(), sweep.sets.end(), c.current), 1);
    std::set<double> bps, thresholds;
    std::set<std::int64_t> quiet;
    for (const Json& set : sweep.sets) {
      // Its own values would otherwise mix with the steps, such as the cooldown of 150 in the last
      // case.
      if (set == c.current) continue;
      bps.insert(set["bps_target"].get<double>());
      thresholds.insert(set["price_adjust_threshold"].get<double>());
      quiet.insert(set["position_close_cooldown"].get<std::int64_t>());
      // With the current values put back under the three swept keys, the set must equal the
      // current one.
      Json others = set;
      for (const char* key : {"bps_target", "price_adjust_threshold", "position_close_cooldown"})
        others[key] = c.current[key];
      EXPECT_EQ(others, c.current) << "only the three swept settings differ";
    }
    EXPECT_EQ(std::vector<double>(bps.begin(), bps.end()), c.bps);
    EXPECT_EQ(std::vector<double>(thresholds.begin(), thresholds.end()), c.thresholds);
    EXPECT_EQ(std::vector<std::int64_t>(quiet.begin(), quiet.end()), c.quiet);
  }
}

TEST(SweepAround, RowsComeBestNetPointsFirstWithTheCurrentSetMarked) {
  // One key is enough here, since no set is run and the figures are made by hand.
  const Json current = {{"bps_target", 5}};
  const TabSweep sweep{current, {Json{{"bps_target", 3}}, current, Json{{"bps_target", 7}}}};
  const auto hour = [](double points, double realised_pnl) {
    StrategyFigures figures;
    figures.exchange.seconds = 3600;
    figures.exchange.points = points;
    figures.exchange.realised_pnl = realised_pnl;
    return figures;
  };
  // A dollar of hedging costs as much as 1,000 points: the current set's
  // 3,000 points less $2 tie with the first set's 1,000 and keep their order.
  const std::vector<LabRow> rows = ranked_rows(sweep, {hour(1000, 0), hour(3000, -2), hour(2000, 0)});
  ASSERT_EQ(rows.size(), 3u);
  // Its 2,000 net points beat the tie at 1,000, so it leads although it came in last.
  EXPECT_EQ(rows[0].settings, sweep.sets[2]);
  EXPECT_EQ(rows[1].settings, sweep.sets[0]);
  EXPECT_EQ(rows[2].settings, current);
  EXPECT_DOUBLE_EQ(rows[2].net_points_per_hour, 1000);
  // Checked on each row, so the mark must be present on the current set and absent from the
  // others.
  for (const LabRow& row : rows) EXPECT_EQ(row.current, row.settings == current) << row.settings.dump();
}

}  // namespace
}  // namespace campaign_desk::lab

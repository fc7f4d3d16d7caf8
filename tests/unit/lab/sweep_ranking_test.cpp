// Ranking a sweep: limits on the rows' figures, the objective, the Pareto
// front of points against cost, and the mean of a set over several seeds.
#include "lab/sweep_ranking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace campaign_desk::lab {
namespace {

LabRow row(double points, double pnl, double fills = 0, const char* name = "") {
  LabRow one;
  one.settings = Json{{"name", name}};
  one.points_per_hour = points;
  one.pnl_per_hour = pnl;
  one.fills_per_hour = fills;
  one.net_points_per_hour = points + pnl * 1000;
  return one;
}

std::vector<std::string> names(const std::vector<LabRow>& rows) {
  std::vector<std::string> out;
  for (const auto& one : rows) out.push_back(one.settings["name"].get<std::string>());
  return out;
}

TEST(SweepRanking, LimitsReadAsFieldOperatorBound) {
  const struct {
    const char* text;
    const char* field;
    RowLimit::Op op;
    double value;
  } good[] = {
      {"fills_per_hour<=1", "fills_per_hour", RowLimit::Op::at_most, 1},
      {" max_unflat_s <= 10 ", "max_unflat_s", RowLimit::Op::at_most, 10},
      {"points_per_hour>=200", "points_per_hour", RowLimit::Op::at_least, 200},
      {"cost_per_1000_points<0.5", "cost_per_1000_points", RowLimit::Op::below, 0.5},
      {"two_sided_share>0.7", "two_sided_share", RowLimit::Op::above, 0.7},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    const RowLimit limit = parse_limit(c.text);
    EXPECT_EQ(limit.field, c.field);
    EXPECT_EQ(limit.op, c.op);
    EXPECT_EQ(limit.value, c.value);
  }
  for (const char* bad : {"fills_per_hour", "fills_per_hour<=", "fills_per_hour<=x", "bogus<=1", "<=1",
                          "fills_per_hour<=inf"})
    EXPECT_THROW(parse_limit(bad), std::invalid_argument) << bad;
}

TEST(SweepRanking, AnAbsentFigureMeetsEveryLimit) {
  LabRow unfilled = row(100, 0);
  EXPECT_TRUE(meets(unfilled, parse_limit("max_unflat_s<=10")));  // never filled: no time to flat
  unfilled.fill_to_flat_max = 12;
  EXPECT_FALSE(meets(unfilled, parse_limit("max_unflat_s<=10")));
  EXPECT_TRUE(meets(row(0, -1), parse_limit("cost_per_1000_points<=1")));  // no points: no cost per point
}

TEST(SweepRanking, RowsWithinTheLimitsRankFirstByTheObjectiveAndTheFrontIsMarked) {
  std::vector<LabRow> rows = {row(287, -2.36, 9, "many fills"), row(140, 0, 0, "dominated"),
                              row(275, 0, 0, "best"), row(300, -0.05, 0.5, "more points, some cost"),
                              row(275, 0, 0, "tie")};
  rank_rows(rows, Objective::net, {parse_limit("fills_per_hour<=1")});
  EXPECT_EQ(names(rows), (std::vector<std::string>{"best", "tie", "more points, some cost", "dominated", "many fills"}));
  EXPECT_TRUE(rows[0].pareto_front);   // nothing has more points at no cost
  EXPECT_TRUE(rows[1].pareto_front);   // equal to it, not beaten
  EXPECT_TRUE(rows[2].pareto_front);   // the most points within the limits
  EXPECT_FALSE(rows[3].pareto_front);  // "best" earns more at the same cost
  EXPECT_FALSE(rows[4].meets_limits);
  EXPECT_FALSE(rows[4].pareto_front);  // outside the limits, never on the front

  rank_rows(rows, Objective::cost_per_1000_points, {});
  EXPECT_EQ(rows.back().settings["name"], "many fills");  // the highest cost per point last
  rank_rows(rows, Objective::points, {});
  EXPECT_EQ(rows.front().settings["name"], "more points, some cost");
  EXPECT_TRUE(rows[0].pareto_front);   // the most points of all
  EXPECT_EQ(rows[1].settings["name"], "many fills");
  EXPECT_FALSE(rows[1].pareto_front);  // fewer points than it, at a higher cost
}

TEST(SweepRanking, ASetOverSeedsIsTheMeanWithItsWorstSeed) {
  LabRow first = row(200, -0.1, 2);
  first.fill_to_flat_max = 3;
  LabRow second = row(100, -0.5, 4);
  second.fill_to_flat_max = 8;
  second.stopped_early = true;
  LabRow third = row(150, 0, 0);  // never filled: no time to flat

  const LabRow mean = mean_over_seeds({first, second, third}, {4, 5, 6}, Objective::net);
  EXPECT_DOUBLE_EQ(mean.points_per_hour, 150);
  EXPECT_DOUBLE_EQ(mean.fills_per_hour, 2);
  EXPECT_DOUBLE_EQ(mean.pnl_per_hour, -0.2);
  EXPECT_DOUBLE_EQ(mean.net_points_per_hour, (100 - 400 + 150) / 3.0);
  EXPECT_EQ(mean.fill_to_flat_max, 8);  // the longest of any seed
  EXPECT_TRUE(mean.stopped_early);
  EXPECT_EQ(mean.seeds, 3);
  EXPECT_EQ(mean.worst_seed, 5u);
  EXPECT_DOUBLE_EQ(*mean.worst_objective, -400);
  ASSERT_TRUE(mean.pnl_per_1000_points);
  EXPECT_NEAR(*mean.pnl_per_1000_points, -0.2 / 150 * 1000, 1e-12);

  // By cost, the worst seed is the dearest per point.
  EXPECT_EQ(mean_over_seeds({first, second, third}, {4, 5, 6}, Objective::cost_per_1000_points).worst_seed, 5u);
  EXPECT_THROW(mean_over_seeds({first}, {1, 2}, Objective::net), std::invalid_argument);
}

TEST(SweepRanking, SeedRanges) {
  EXPECT_EQ(parse_seed_range("1-5"), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(parse_seed_range(" 7 "), (std::vector<std::uint64_t>{7}));
  for (const char* bad : {"5-2", "a-b", "", "-3", "0-1000"})
    EXPECT_THROW(parse_seed_range(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace campaign_desk::lab

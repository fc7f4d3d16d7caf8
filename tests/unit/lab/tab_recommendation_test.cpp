// The strategy tab's recommendation: which market it runs on for the marks
// the history holds, how the seeds' rows rank, and stopping a run.
#include "lab/tab_recommendation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace campaign_desk::lab {
namespace {

constexpr double kStart = 1'800'000'000;  // seconds since the epoch

// Marks every `spacing` seconds for `seconds`, the price stepping up and
// down by `log_step` in turn (a volatility of log_step / √spacing).
std::vector<PricePoint> marks(double seconds, double spacing = 10, double log_step = 1e-4, double from = kStart) {
  std::vector<PricePoint> result;
  double price = 100'000;
  // Both ends are included: an hour at 10 s spacing gives 361 marks that span the full 3,600 s.
  for (double t = 0; t <= seconds; t += spacing) {
    result.push_back({from + t, price});
    // The size is read after the push, so it is odd after the first mark: the price goes from
    // 100,000 to about 100,010, then back, and does not drift.
    price *= std::exp(result.size() % 2 ? log_step : -log_step);
  }
  return result;
}

// Nothing is sorted here, so the second series must start after the first one ends. The first is
// taken by value and the caller's own stays as it was.
std::vector<PricePoint> joined(std::vector<PricePoint> first, const std::vector<PricePoint>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(RecommendationMarket, FollowsTheRecordedMarksWhenThereAreEnoughElseTheWalk) {
  const RecommendationPolicy policy;                    // 2 hours at least, the walk 6 hours
  // A step moves the log price by 1e-4, which is 1 basis point; divided by √10 ≈ 3.162 for the 10
  // s between marks, that gives 0.316.
  const double vol_10s = 1e-4 / std::sqrt(10.0) * 1e4;  // ≈ 0.316 bps/√s
  const struct {
    const char* what;
    std::vector<PricePoint> marks;
    RecommendationSource source;
    double hours;       // of market time per set
    double volatility;  // of the walk; 0 on the recorded path
  } cases[] = {
      {"three recorded hours", marks(3 * 3600), RecommendationSource::recorded, 3, 0},
      {"just two hours", marks(2 * 3600), RecommendationSource::recorded, 2, 0},
      {"an hour: the walk at the measured volatility", marks(3600), RecommendationSource::measured_walk, 6, vol_10s},
      {"two hours, a gap, then the last hour alone",
       joined(marks(2 * 3600), marks(3600, 10, 1e-4, kStart + 2 * 3600 + 900)), RecommendationSource::measured_walk, 6,
       vol_10s},
      {"a few marks: the default walk", marks(60), RecommendationSource::default_walk, 6, 1},
      {"flat marks: nothing to measure", marks(3600, 10, 0), RecommendationSource::default_walk, 6, 1},
      {"no marks", {}, RecommendationSource::default_walk, 6, 1},
  };
  // The case with a gap holds three hours of marks in all, but 900 s without any cut it in two.
  // Just the hour after the gap counts, which is under the two-hour minimum, so the walk is used.
  // Exactly two hours are enough.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RecommendationMarket market = recommendation_market(c.marks, policy);
    EXPECT_EQ(market.source, c.source);
    EXPECT_NEAR(market.conditions.hours, c.hours, 1e-9);
    // Counts the marks handed in, also those before a gap and those too few to be used.
    EXPECT_EQ(market.marks, c.marks.size());
    EXPECT_TRUE(market.conditions.latency.drawn()) << "the seeds draw their own latencies";
    if (c.source == RecommendationSource::recorded) {
      // The path is dereferenced below, so a null one has to end the test here.
      ASSERT_NE(market.conditions.market.path, nullptr);
      EXPECT_EQ(market.conditions.market.path->size(), c.marks.size());
      // The path's own clock starts at 0, while first_time keeps the epoch time of that start.
      // Both must point at the first mark.
      EXPECT_DOUBLE_EQ(market.first_time, kStart);
      EXPECT_DOUBLE_EQ(market.conditions.market.path->price_at(0), c.marks.front().price);
    } else {
      // Without a path the market follows the walk, and the volatility is then the figure that
      // matters: measured where the marks allow it, otherwise 1.
      EXPECT_EQ(market.conditions.market.path, nullptr);
      EXPECT_NEAR(market.conditions.market.volatility_bps, c.volatility, 1e-6);
    }
  }
}

TEST(RecommendationMarket, TheRecordedPathIsTheWindowsLatestHours) {
  RecommendationPolicy policy;
  policy.window_hours = 3;
  // Five hours of marks and a window of three leave hours 2 to 5, so the path starts 7,200 s after
  // kStart.
  const RecommendationMarket market = recommendation_market(marks(5 * 3600), policy);
  ASSERT_EQ(market.source, RecommendationSource::recorded);
  EXPECT_NEAR(market.recorded_hours, 3, 1e-9);
  EXPECT_DOUBLE_EQ(market.first_time, kStart + 2 * 3600);
}

// Just bps_target varies, so rows can be told apart by comparing their whole settings.
Json settings(double bps) {
  return Json{{"bps_target", bps},     {"order_size", "0.0050"},        {"leverage", 10},
              {"reorder_interval", 0}, {"price_adjust_threshold", 1.0}, {"position_close_cooldown", 300},
              {"reorder_delay", 30},   {"volatility_threshold", 6.0}};
}

TEST(TabRecommendation, RanksTheSetsByTheirMeanNetPointsWithTheWorstSeedBeside) {
  const Json current = settings(5);
  // The current set stands in the middle, so it can reach the first row by its rank alone and not
  // by its place.
  const TabSweep sweep{current, {settings(3), current, settings(7)}};
  // A run of 3,600 s makes the totals equal to the hourly rates, so the points passed in can be
  // compared with points_per_hour directly.
  const auto hour = [](double points, double realised_pnl) {
    StrategyFigures figures;
    figures.exchange.seconds = 3600;
    figures.exchange.points = points;
    figures.exchange.realised_pnl = realised_pnl;
    return figures;
  };
  // [seed][set]: the first set is steady at 2,000; the current one averages
  // 2,500 with a bad second seed; the last one earns 1,000.
  const std::vector<std::vector<StrategyFigures>> figures = {
      {hour(2000, 0), hour(4000, 0), hour(1000, 0)},
      {hour(2000, 0), hour(1500, -0.5), hour(1000, 0)},
  };
  // The outer index of the figures follows the list of seeds, so the second line of figures
  // belongs to seed 8.
  const TabRecommendation recommendation{ranked_rows(sweep, figures, {7, 8})};
  ASSERT_EQ(recommendation.rows.size(), 3u);
  EXPECT_EQ(recommendation.recommended().settings, current);
  // Seed 7 gives 4,000 and seed 8 gives 1,500 − 0.5 × 1,000 = 1,000, a mean of 2,500 against the
  // steady set's 2,000.
  EXPECT_DOUBLE_EQ(recommendation.recommended().net_points_per_hour, 2500);
  EXPECT_EQ(recommendation.recommended().worst_objective, 1000);
  EXPECT_EQ(recommendation.recommended().worst_seed, 8u);
  // Compares addresses: current() must refer to the row held in rows, not to a copy of it.
  EXPECT_EQ(&recommendation.current(), &recommendation.rows.front());
  EXPECT_EQ(recommendation.rows[1].settings, sweep.sets[0]);
  EXPECT_EQ(recommendation.rows[1].seeds, 2);
  EXPECT_EQ(recommendation.rows[2].settings, sweep.sets[2]);
}

TEST(TabRecommendation, RunsEverySeedAndStopsWhenAsked) {
  const Json current = settings(5);
  const TabSweep sweep{current, {settings(2), current}};
  RecommendationPolicy policy;
  policy.walk_hours = 0.05;  // three minutes
  // No marks lead to the default walk, whose length is walk_hours; a short one keeps the three
  // seeds quick.
  const RecommendationMarket market = recommendation_market({}, policy);

  std::vector<double> shares;
  const auto recommendation = recommend(sweep, market, policy, 2, [&](double share) { shares.push_back(share); });
  ASSERT_TRUE(recommendation.has_value());
  ASSERT_EQ(recommendation->rows.size(), 2u);
  for (const LabRow& row : recommendation->rows) {
    EXPECT_EQ(row.seeds, 3);
    // The hours are those of one seed, not the sum over the three.
    EXPECT_NEAR(row.hours, 0.05, 1e-6);
    ASSERT_TRUE(row.worst_objective.has_value());
    // The ranking is by net points, so the worst seed cannot lie above the mean; the margin covers
    // rounding when the seeds are equal.
    EXPECT_LE(*row.worst_objective, row.net_points_per_hour + 1e-9);
  }
  EXPECT_GE(recommendation->rows[0].net_points_per_hour, recommendation->rows[1].net_points_per_hour);
  ASSERT_FALSE(shares.empty());
  EXPECT_DOUBLE_EQ(shares.back(), 1);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << "the seeds' shares follow one another";

  // Stopped on the first report of progress: no recommendation, and the
  // later seeds never run.
  std::stop_source stop;
  double last_share = 0;
  const auto stopped = recommend(
      sweep, market, policy, 2,
      [&](double share) {
        last_share = share;
        stop.request_stop();
      },
      stop.get_token());
  // A stopped run gives no value at all, rather than a ranking over the seeds that got done.
  EXPECT_FALSE(stopped.has_value());
  // Each of the three seeds takes a third of the progress, so a last share of at most 1/3 shows
  // that no later seed got under way.
  EXPECT_LT(last_share, 1.0 / 3 + 1e-9);
}

}  // namespace
}  // namespace campaign_desk::lab

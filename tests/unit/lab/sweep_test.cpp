/*
 * Checks the way from an axis text to the figures of a run. Axis texts become a key with JSON
 * values, the grid crosses the axes into sets of overrides, and run_sets plays complete settings
 * under one set of lab conditions. Figures come back in the order of the sets, so the tests match
 * them by index whatever the number of threads. Each test that runs sets keeps a QuietGrinders
 * alive for its whole body. Progress, failure and stopping are checked through the same call.
 */
#include "lab/sweep.h"

#include <gtest/gtest.h>

#include "lab/quiet_grinders.h"

namespace campaign_desk::lab {
namespace {

TEST(Sweep, ReadsKeyAndValuesAsNumbersWhereTheyAreOnes) {
  const SweepAxis axis = parse_sweep_axis(" bps_target = 3, 5.5 ,8");
  EXPECT_EQ(axis.key, "bps_target");
  ASSERT_EQ(axis.values.size(), 3u);
  // The type is checked apart from the value, because JSON equality takes 3 and 3.0 as the same
  // number.
  EXPECT_TRUE(axis.values[0].is_number_integer());
  EXPECT_EQ(axis.values[0], 3);
  EXPECT_EQ(axis.values[1], 5.5);
  EXPECT_EQ(parse_sweep_axis("order_size=0.0050,abc").values[1], "abc");  // the settings check refuses it later
  // A switch's 0 and 1 are its false and true, so the current set is found among them.
  EXPECT_EQ(parse_sweep_axis("post_only=0,1,true").values, (std::vector<Json>{false, true, true}));
  // The key decides how a value is read: leverage is no switch, so its 0 and 1 stay numbers, and
  // JSON does not hold 0 equal to false.
  EXPECT_EQ(parse_sweep_axis("leverage=0,1").values, (std::vector<Json>{0, 1}));

  // In turn: no equals sign, no key, no value, an empty value between commas, and an empty value
  // after the last comma.
  for (const char* bad : {"bps_target", "=1,2", "bps_target=", "bps_target=1,,2", "bps_target=1,"})
    EXPECT_THROW(parse_sweep_axis(bad), std::invalid_argument) << bad;
}

TEST(Sweep, TheGridHoldsEveryCombinationFirstAxisSlowest) {
  const std::vector<Json> grid =
      sweep_grid({parse_sweep_axis("bps_target=3,5"), parse_sweep_axis("price_adjust_threshold=0.5,1,2")});
  ASSERT_EQ(grid.size(), 6u);
  // With three values on the second axis, a set's index is 3 × first + second: 2 is (3, 2) and 3
  // is (5, 0.5).
  EXPECT_EQ(grid[0], (Json{{"bps_target", 3}, {"price_adjust_threshold", 0.5}}));
  EXPECT_EQ(grid[2], (Json{{"bps_target", 3}, {"price_adjust_threshold", 2}}));
  EXPECT_EQ(grid[3], (Json{{"bps_target", 5}, {"price_adjust_threshold", 0.5}}));
  // No axes give one empty override rather than no sets, so merging it into some settings leaves
  // them as they are.
  EXPECT_EQ(sweep_grid({}), std::vector<Json>{Json::object()});
  // One JSON object can hold a key just once, so two axes on the same key cannot be crossed.
  EXPECT_THROW(sweep_grid({parse_sweep_axis("bps_target=3"), parse_sweep_axis("bps_target=5")}),
               std::invalid_argument);
}

// A complete set for overrides to be merged into: update() replaces the keys an override names and
// keeps the others.
Json base_settings() {
  return Json{{"bps_target", 5.0},     {"order_size", "0.0050"},        {"leverage", 10},
              {"reorder_interval", 0}, {"price_adjust_threshold", 1.0}, {"position_close_cooldown", 60},
              {"reorder_delay", 10},   {"volatility_threshold", 6.0}};
}

// Compares doubles exactly on purpose: the same set under the same seed repeats the same
// arithmetic, so even a difference in the last bit means that the runs diverged. The index goes
// into the message, as the failing line alone does not tell the set.
void expect_same(const StrategyFigures& a, const StrategyFigures& b, std::size_t set) {
  const ExchangeTally& x = a.exchange;
  const ExchangeTally& y = b.exchange;
  EXPECT_EQ(x.seconds, y.seconds) << "set " << set;
  EXPECT_EQ(x.points, y.points) << "set " << set;
  EXPECT_EQ(x.maker_hours, y.maker_hours) << "set " << set;
  EXPECT_EQ(x.two_sided_seconds, y.two_sided_seconds) << "set " << set;
  EXPECT_EQ(x.realised_pnl, y.realised_pnl) << "set " << set;
  EXPECT_EQ(x.fills, y.fills) << "set " << set;
  EXPECT_EQ(x.hedges, y.hedges) << "set " << set;
  EXPECT_EQ(x.fill_to_flat, y.fill_to_flat) << "set " << set;
  EXPECT_EQ(x.requests, y.requests) << "set " << set;
  EXPECT_EQ(x.timeouts, y.timeouts) << "set " << set;
  EXPECT_EQ(a.guard_trips, b.guard_trips) << "set " << set;
}

TEST(Sweep, RowsDoNotDependOnTheNumberOfThreads) {
  const QuietGrinders quiet;
  LabConditions conditions;
  conditions.hours = 0.5;
  conditions.market.volatility_bps = 3;
  conditions.market.seed = 7;
  conditions.latency = LatencySetting{60, 1500};  // drawn, with tails that reach the guard
  std::vector<Json> sets;
  for (const Json& overrides : sweep_grid({parse_sweep_axis("bps_target=2,4"), parse_sweep_axis("price_adjust_threshold=0.5,2")})) {
    Json set = base_settings();
    set.update(overrides);
    sets.push_back(std::move(set));
  }

  // Both calls share sets, seed and latencies, so a difference can come just from the threads.
  // Four sets do not divide evenly among three threads, yet figures must still line up by index.
  const std::vector<StrategyFigures> one = run_sets(sets, conditions, 1);
  const std::vector<StrategyFigures> three = run_sets(sets, conditions, 3);
  ASSERT_EQ(one.size(), sets.size());
  ASSERT_EQ(three.size(), sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) expect_same(one[i], three[i], i);

  // The runs are busy enough to mean something: fills to hedge, and sets that differ.
  std::int64_t fills = 0;
  for (const auto& figures : one) fills += figures.exchange.fills;
  EXPECT_GT(fills, 0);
  // Sets 0 and 3 are opposite corners of the grid, (2, 0.5) and (4, 2).
  EXPECT_NE(one[0].exchange.points, one[3].exchange.points);
}

TEST(Sweep, ProgressRisesToOneOnTheCallingThread) {
  const QuietGrinders quiet;
  LabConditions conditions;
  conditions.hours = 0.2;
  std::vector<double> shares;
  const auto caller = std::this_thread::get_id();
  bool on_caller = true;
  // The callback writes to locals without a lock, which holds only while run_sets reports on the
  // calling thread.
  run_sets({base_settings(), base_settings()}, conditions, 2, [&](double share) {
    shares.push_back(share);
    on_caller = on_caller && std::this_thread::get_id() == caller;
  });
  ASSERT_FALSE(shares.empty());
  EXPECT_TRUE(on_caller);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_EQ(shares.back(), 1.0);
}

TEST(Sweep, AFailingSetFailsTheRunAfterTheOthersEnd) {
  const QuietGrinders quiet;
  LabConditions conditions;
  conditions.hours = 0.05;
  Json bad = base_settings();
  // Text where a number is due. With two threads the error may arise off the calling thread and
  // must still reach the caller.
  bad["bps_target"] = "five";
  EXPECT_THROW(run_sets({base_settings(), bad}, conditions, 2), std::invalid_argument);
}

}  // namespace

// A stop (the window's dialog closing) ends the running sets within a pass
// and skips the rest: every set comes back marked cancelled.
TEST(Sweep, AStopEndsTheRunningSetsAndSkipsTheRest) {
  const QuietGrinders quiet;
  LabConditions conditions;
  conditions.hours = 24 * 365;  // far longer than the test waits
  std::stop_source stop;
  const std::vector<StrategyFigures> figures =
      run_sets({base_settings(), base_settings(), base_settings()}, conditions, 2,
               [&](double share) {
                 // Reports may go on after the stop, up to a closing share of 1. An earlier share
                 // must stay below half, as no year-long set can have run through.
                 if (share < 1) {
                   EXPECT_LT(share, 0.5);
                 }
                 // Repeated calls do no harm: after the first one, request_stop has no further
                 // effect.
                 stop.request_stop();
               },
               stop.get_token());
  ASSERT_EQ(figures.size(), 3u);
  for (const auto& set : figures) EXPECT_TRUE(set.cancelled);
  // Both begun and skipped sets are marked cancelled, so the requests tell them apart. Two threads
  // hold the first two sets, and the third is still waiting when the stop comes.
  EXPECT_GT(figures[0].exchange.requests, 0) << "the first set had begun";
  EXPECT_EQ(figures[2].exchange.requests, 0) << "the third never began";
}

}  // namespace campaign_desk::lab

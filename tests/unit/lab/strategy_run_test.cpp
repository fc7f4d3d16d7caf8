#include "lab/strategy_run.h"

#include <gtest/gtest.h>

#include "lab/quiet_grinders.h"

namespace campaign_desk::lab {
namespace {

// The strategy tab's defaults with a short quiet period.
Json settings(double bps_target = 5) {
  return Json{{"bps_target", bps_target}, {"order_size", "0.0100"},        {"leverage", 10},
              {"reorder_interval", 0},    {"price_adjust_threshold", 1.0}, {"position_close_cooldown", 0},
              {"reorder_delay", 0},       {"volatility_threshold", 6.0}};
}

class StrategyRunTest : public ::testing::Test {
 protected:
  StrategyRunTest() {
    conditions.hours = 1;
    conditions.market.volatility_bps = 0;
    conditions.latency.median_ms = 50;
  }

  QuietGrinders quiet;
  LabConditions conditions;
};

TEST_F(StrategyRunTest, AStillMarketEarnsNearlyTheIdealAndAMakerHour) {
  const StrategyFigures figures = run_strategy(settings(), conditions);
  const ExchangeTally& tally = figures.exchange;
  EXPECT_DOUBLE_EQ(tally.seconds, 3600);
  EXPECT_DOUBLE_EQ(figures.ideal_points_per_hour, 2 * 0.01 * 50'000);
  // Only the first placement's wait and the three seconds before an order earns are lost.
  EXPECT_GT(tally.points, 0.995 * figures.ideal_points_per_hour);
  EXPECT_LE(tally.points, figures.ideal_points_per_hour);
  EXPECT_GT(tally.two_sided_seconds, 3590);
  EXPECT_NEAR(tally.maker_hours, 0.01 / 2, 1e-12);
  EXPECT_EQ(tally.fills, 0);
  EXPECT_EQ(figures.guard_trips, 0);
  EXPECT_FALSE(figures.stopped_early);
  // A pass every two seconds and a bit: the price probe and the position
  // check (the drift test uses the probe's answer), so under one request an
  // account-second.
  EXPECT_GT(tally.requests, 3000);
  EXPECT_LT(tally.requests, 3600);
}

TEST_F(StrategyRunTest, APriceDipFillsTheBidAndTheGrinderHedgesWithinAPass) {
  // Still at 100000, down 20 bps over ten seconds from minute 10, back up at minute 20.
  conditions.hours = 0.5;
  conditions.market.path = std::make_shared<PricePath>(std::vector<PricePoint>{
      {0, 100000}, {600, 100000}, {610, 99800}, {1200, 99800}, {1210, 100000}, {1800, 100000}});
  const StrategyFigures figures = run_strategy(settings(), conditions);
  const ExchangeTally& tally = figures.exchange;
  EXPECT_GE(tally.fills, 1);
  EXPECT_EQ(tally.hedges, static_cast<std::int64_t>(tally.fill_to_flat.size()));
  ASSERT_FALSE(tally.fill_to_flat.empty());
  for (const double seconds : tally.fill_to_flat) {
    EXPECT_GT(seconds, 0.1);  // at least the requests' latency
    EXPECT_LT(seconds, 3.0);  // within the next pass: a two-second sleep and three requests
  }
  EXPECT_LT(tally.realised_pnl, 0);  // bought above the falling mark
}

// Close quotes in a quick market with slow answers meet the mark on their
// way: sent post-only, the exchange refuses them instead of filling them,
// and the grinder quotes again around the new mark rather than stalling.
TEST_F(StrategyRunTest, PostOnlyQuotesThatWouldFillOnArrivalAreRefusedAndPlacedAgain) {
  conditions.hours = 0.5;
  conditions.market.volatility_bps = 3;
  conditions.market.seed = 2;
  conditions.latency.median_ms = 300;
  Json post_only = settings(1);
  post_only["post_only"] = true;
  const ExchangeTally alo = run_strategy(post_only, conditions).exchange;
  const ExchangeTally gtc = run_strategy(settings(1), conditions).exchange;
  EXPECT_GT(alo.crossed_on_arrival, 0);
  EXPECT_GT(alo.quotes, 2 * alo.crossed_on_arrival);  // each refusal is followed by new quotes
  // Sent good-till-cancelled, the same kind of quote fills at once.
  EXPECT_GT(gtc.crossed_on_arrival, 0);
  EXPECT_GE(gtc.fills, gtc.crossed_on_arrival);
}

TEST_F(StrategyRunTest, SlowAnswersTripTheNetworkGuardAndNothingRests) {
  conditions.hours = 0.25;
  conditions.latency.median_ms = 2500;  // every price probe beyond the guard's two seconds
  const StrategyFigures figures = run_strategy(settings(), conditions);
  // Each trip holds the guard 60 s; a probe, a cancel and a sleep reopen it.
  EXPECT_GE(figures.guard_trips, 10);
  EXPECT_LE(figures.guard_trips, 16);
  EXPECT_EQ(figures.exchange.points, 0);
}

TEST_F(StrategyRunTest, TooLittleMarginStopsTheGrinderEarly) {
  conditions.hours = 0.1;
  conditions.starting_balance = 5;  // below the grinder's 10 USD floor
  const StrategyFigures figures = run_strategy(settings(), conditions);
  EXPECT_TRUE(figures.stopped_early);
  EXPECT_DOUBLE_EQ(figures.exchange.seconds, 360);  // still reported over the whole span
  EXPECT_EQ(figures.exchange.points, 0);
}

}  // namespace
}  // namespace campaign_desk::lab

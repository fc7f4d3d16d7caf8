/*
 * Feeds resting quotes and spans of time to accrue_rewards and points_earned and checks the two
 * rewards they yield. Points grow with size and time, scaled by the quote's distance from the
 * mark. Maker hours depend on how long both sides of one market were quoted within a clock hour,
 * and are credited only when that hour ends. Tests therefore often run on with no quotes up to the
 * hour's end before they read the total.
 */
#include "sandbox/rewards.h"

#include <gtest/gtest.h>

namespace campaign_desk::sandbox {
namespace {

constexpr double kHourStart = 1'800'000'000.0;  // a whole hour (500000 * 3600)
constexpr double kMark = 100000.0;

RestingQuote quote(Side side, double size, double distance_bps, double created_at, int market = 0) {
  // A basis point is 1/10000, so 10 bps of the 100,000 mark is 100: a buy rests at 99,900 and a
  // sell at 100,100.
  const double offset = kMark * distance_bps / 10000.0;
  return RestingQuote{market, side, size, side == Side::buy ? kMark - offset : kMark + offset, kMark, created_at};
}

// Runs the accrual in one-second steps, as the sandbox's manual clock does.
void run(RewardsState& state, const std::vector<RestingQuote>& quotes, double from, double to,
         const RewardRules& rules = {}) {
  for (double t = from; t < to; t += 1.0) accrue_rewards(state, quotes, t, t + 1.0, rules);
}

TEST(Rewards, PointsFollowTheDistanceTiers) {
  struct Case {
    double distance_bps;
    double share;
  };
  // The upper edge of a tier belongs to it: 10 bps still earns in full, 30 earns half, 100 earns a
  // tenth, and anything beyond that earns nothing.
  const Case cases[] = {{0, 1.0}, {10, 1.0}, {10.5, 0.5}, {30, 0.5}, {31, 0.1}, {100, 0.1}, {101, 0.0}};
  const RewardRules rules;
  for (const auto& c : cases) {
    // Rested long ago: a full hour earns the rate times size times the tier.
    const double points = points_earned({quote(Side::buy, 2.0, c.distance_bps, 0)}, kHourStart, kHourStart + 3600, rules);
    EXPECT_NEAR(points, rules.points_per_btc_hour * 2.0 * c.share, 1.0) << c.distance_bps;
  }
}

TEST(Rewards, OrdersEarnOnlyAfterRestingThreeSeconds) {
  const RewardRules rules;
  const double per_second = rules.points_per_btc_hour / 3600.0;
  RewardsState state;
  // The order is created as the run starts, so these three steps end just as it reaches the
  // required age. The next seven seconds all count, and the wait itself is not paid afterwards.
  run(state, {quote(Side::sell, 1.0, 5, kHourStart)}, kHourStart, kHourStart + 3);
  EXPECT_EQ(state.points, 0.0);
  run(state, {quote(Side::sell, 1.0, 5, kHourStart)}, kHourStart + 3, kHourStart + 10);
  EXPECT_NEAR(state.points, 7 * per_second, 1e-3);

  // A step that straddles the three seconds pays only the part after them.
  EXPECT_NEAR(points_earned({quote(Side::buy, 1.0, 5, kHourStart)}, kHourStart, kHourStart + 5, rules),
              2 * per_second, 1e-3);
}

TEST(Rewards, AnHourTwoSidedForHalfAnHourEarnsHalfTheSmallerSize) {
  RewardsState state;
  const std::vector<RestingQuote> both = {quote(Side::buy, 0.5, 5, kHourStart), quote(Side::sell, 0.8, 9, kHourStart)};
  run(state, both, kHourStart, kHourStart + 1800);
  // Nothing is quoted here; the run only carries time to the end of the hour, when the 1800
  // seconds gathered are settled.
  run(state, {}, kHourStart + 1800, kHourStart + 3600);
  EXPECT_DOUBLE_EQ(state.maker_hours, 0.25);  // min(0.5, 0.8, 2) / 2
  ASSERT_EQ(state.completed.size(), 1u);
  EXPECT_EQ(state.completed.back().hour_start, kHourStart);
  EXPECT_EQ(state.completed.back().two_sided_seconds, 1800.0);
}

TEST(Rewards, LessThanHalfAnHourOrOneSidedOrOutsideTheBandEarnsNoHours) {
  struct Case {
    const char* name;
    std::vector<RestingQuote> quotes;
    double seconds;
  };
  // Each case misses one condition only: one second short of 1800, no ask, an ask at 10.5 bps
  // where 10 is the limit, or a bid and an ask that do not share a market.
  const std::vector<Case> cases = {
      {"29:59 two-sided", {quote(Side::buy, 1, 5, 0), quote(Side::sell, 1, 5, 0)}, 1799},
      {"bid only", {quote(Side::buy, 1, 5, 0), quote(Side::buy, 1, 2, 0)}, 3600},
      {"ask beyond 10 bps", {quote(Side::buy, 1, 5, 0), quote(Side::sell, 1, 10.5, 0)}, 3600},
      {"sides on different markets", {quote(Side::buy, 1, 5, 0, 0), quote(Side::sell, 1, 5, 0, 1)}, 3600},
  };
  for (const auto& c : cases) {
    RewardsState state;
    run(state, c.quotes, kHourStart, kHourStart + c.seconds);
    // For cases that already last 3600 seconds this loop makes no step.
    run(state, {}, kHourStart + c.seconds, kHourStart + 3600);
    EXPECT_EQ(state.maker_hours, 0.0) << c.name;
  }
}

TEST(Rewards, HoursCapTheSizeAtTwoAndCountOnlyWhenTheHourEnds) {
  RewardsState state;
  const std::vector<RestingQuote> big = {quote(Side::buy, 3.0, 1, 0), quote(Side::sell, 5.0, 1, 0)};
  run(state, big, kHourStart, kHourStart + 3599);
  EXPECT_EQ(state.maker_hours, 0.0);  // the hour is still running
  run(state, big, kHourStart + 3599, kHourStart + 3600);
  // The step that reaches the boundary settles the hour. Size is capped at 2, so bids of 3 and
  // asks of 5 count as 2.
  EXPECT_DOUBLE_EQ(state.maker_hours, 1.0);  // min(3, 5, 2) / 2
  run(state, big, kHourStart + 3600, kHourStart + 2 * 3600);
  EXPECT_DOUBLE_EQ(state.maker_hours, 2.0);
}

TEST(Rewards, ASpanAcrossAnHourBoundarySplitsBetweenTheHours) {
  RewardsState state;
  const std::vector<RestingQuote> both = {quote(Side::buy, 1.0, 5, 0), quote(Side::sell, 1.0, 5, 0)};
  // 20 minutes at the end of one hour and 40 at the start of the next, in one call.
  accrue_rewards(state, both, kHourStart + 2400, kHourStart + 3600 + 2400, RewardRules{});
  // The first hour has ended with 1200 seconds, short of 1800, and gives nothing. The second
  // already has 2400 but is still running, so it is not credited yet.
  EXPECT_EQ(state.maker_hours, 0.0);
  accrue_rewards(state, {}, kHourStart + 3600 + 2400, kHourStart + 7200, RewardRules{});
  EXPECT_DOUBLE_EQ(state.maker_hours, 0.5);  // only the second hour had 30 minutes
}

}  // namespace
}  // namespace campaign_desk::sandbox

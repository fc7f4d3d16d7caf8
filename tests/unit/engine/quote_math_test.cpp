/*
 * Checks the plain calculations behind the quotes and the statistics: points text, distance in
 * basis points, bid and ask prices, points tier, uptime share and rounding. The functions are
 * called directly with values at their boundaries, without a grinder, clock or exchange.
 */
#include "engine/quote_math.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/grinder_stats.h"

namespace campaign_desk {
namespace {

TEST(FormatPoints, WholeNumbersInAnyFormBecomeMillionsWithTwoDecimals) {
  struct Case {
    Json value;
    std::string expected;
  };
  // The number is cut to a whole, divided by a million and shown with two decimals: 2745000.9
  // becomes 2745000, then 2.75. The last case lies beyond the signed 64-bit range and must not
  // turn negative.
  const Case cases[] = {
      {Json(2743501), "2.74分"},
      {Json("2743501"), "2.74分"},
      {Json("  +2743501 "), "2.74分"},
      {Json(2743501.0), "2.74分"},   // a real is cut toward zero
      {Json(2745000.9), "2.75分"},
      {Json(0), "0.00分"},
      {Json("-0"), "0.00分"},
      {Json("-2743501"), "-2.74分"},
      {Json(std::uint64_t{18000000000000000000u}), "18000000000000.00分"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_points(c.value), c.expected) << c.value.dump();
}

TEST(FormatPoints, ValuesThatAreNoWholeNumberComeBackUnchanged) {
  EXPECT_EQ(format_points(Json("abc")), "abc");
  EXPECT_EQ(format_points(Json("2743501.5")), "2743501.5");
  // A text with a decimal point is not a whole number even when its fraction is zero, though the
  // real 2743501.0 is accepted above.
  EXPECT_EQ(format_points(Json("2743501.0")), "2743501.0");
  EXPECT_EQ(format_points(Json("")), "");
  EXPECT_EQ(format_points(Json("1 000")), "1 000");
  EXPECT_EQ(format_points(Json()), "null");
}

TEST(CalculateBps, IsTheDistanceOverTheSecondPrice) {
  // A base of 0 gives 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(calculate_bps(100, 0), 0);
  EXPECT_NEAR(calculate_bps(99950, 100000), 5.0, 1e-9);
  EXPECT_NEAR(calculate_bps(100050, 100000), 5.0, 1e-9);
  EXPECT_NEAR(calculate_bps(100000, 99000), 101.0101, 1e-4);  // the base is the second argument
}

TEST(CalculateDualPrices, QuotesAroundTheMarkPrice) {
  const DualPrices prices = calculate_dual_prices(100000, 5.0);
  EXPECT_EQ(fmt::format("{:.2f}", prices.bid_price), "99950.00");
  EXPECT_EQ(fmt::format("{:.2f}", prices.ask_price), "100050.00");
  EXPECT_NEAR(prices.actual_bps, 5.0, 1e-9);

  // 5 bps of 97000 is 48.50, taken off for the bid and added for the ask.
  const DualPrices from_last = calculate_dual_prices(97000, 5.0);
  EXPECT_EQ(fmt::format("{:.2f}", from_last.bid_price), "96951.50");
  EXPECT_EQ(fmt::format("{:.2f}", from_last.ask_price), "97048.50");
}

TEST(PointsMultiplier, TierBoundariesBelongToTheLowerTier) {
  // Upper limits are inclusive: up to 10 bps earns 1.0, up to 30 earns 0.5, up to 100 earns 0.1,
  // and anything wider earns nothing.
  const std::pair<double, double> cases[] = {
      {0, 1.0}, {10, 1.0}, {10.01, 0.5}, {30, 0.5}, {30.0001, 0.1}, {100, 0.1}, {100.5, 0.0}, {1e9, 0.0},
  };
  for (const auto& [bps, multiplier] : cases) EXPECT_EQ(get_points_multiplier(bps), multiplier) << bps;
}

TEST(UptimePercentage, IsTheShareOfOneHourCappedAt100) {
  // Minutes over 60 as a percentage with one decimal: 1/30 of a minute is 0.056 and shows as 0.1,
  // while 0.01 of a minute is 0.017 and shows as 0.0.
  const std::pair<double, double> cases[] = {
      {0, 0}, {30, 50.0}, {60, 100.0}, {75, 100.0}, {1.0 / 30, 0.1}, {0.01, 0.0}, {20, 33.3}, {40, 66.7},
  };
  for (const auto& [minutes, percentage] : cases) EXPECT_DOUBLE_EQ(uptime_percentage(minutes), percentage) << minutes;
}

TEST(RoundTo, RoundsAsTheDecimalTextReads) {
  EXPECT_DOUBLE_EQ(round_to(12.345, 2), 12.35);  // 12.345 is stored just above the half
  // Multiplying by 100 first would give exactly 267.5 in floating point and round up to 2.68.
  EXPECT_DOUBLE_EQ(round_to(2.675, 2), 2.67);    // and 2.675 just below it
  EXPECT_DOUBLE_EQ(round_to(33.333333, 1), 33.3);
}

}  // namespace
}  // namespace campaign_desk

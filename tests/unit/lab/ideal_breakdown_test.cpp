#include "lab/ideal_breakdown.h"

#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lab/lab_report.h"
#include "lab/no_quote_causes.h"
#include "lab/quiet_grinders.h"
#include "lab/strategy_run.h"

namespace campaign_desk::lab {
namespace {

// ---- one side of one market step --------------------------------------------------------

struct StepCase {
  std::string name;
  std::vector<SideQuote> quotes;            // the step is [100, 100.1], the minimum rest 3 s
  std::map<IdealPart, double> expected;     // side-seconds; the parts not named are 0
};

class SideStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SideStep, SplitsTheStepIntoItsParts) {
  const StepCase& step = GetParam();
  IdealParts parts;
  add_side_step(parts, step.quotes, 100, 100.1, 3, IdealPart::quiet_period);
  for (const IdealPart part : ideal_parts()) {
    const auto expected = step.expected.find(part);
    EXPECT_NEAR(parts[part], expected == step.expected.end() ? 0 : expected->second, 1e-12) << ideal_part_key(part);
  }
  EXPECT_NEAR(parts.total(), 0.1, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SideStep,
    ::testing::Values(
        StepCase{"no_quote_goes_to_the_cause", {}, {{IdealPart::quiet_period, 0.1}}},
        StepCase{"a_rested_full_quote_earns_it_all", {{1, 50, 1}}, {{IdealPart::earned, 0.1}}},
        StepCase{"a_young_quote_waits_out_the_minimum_rest", {{1, 99, 1}}, {{IdealPart::min_rest, 0.1}}},
        // Its three seconds end at 100.05: the rest of the step earns.
        StepCase{"the_minimum_rest_ends_within_the_step", {{1, 97.05, 1}},
                 {{IdealPart::min_rest, 0.05}, {IdealPart::earned, 0.05}}},
        // Placed at 100.04: no quote before, its minimum rest after.
        StepCase{"a_quote_placed_within_the_step", {{1, 100.04, 1}},
                 {{IdealPart::quiet_period, 0.04}, {IdealPart::min_rest, 0.06}}},
        StepCase{"the_half_tier_pays_half", {{1, 50, 0.5}}, {{IdealPart::earned, 0.05}, {IdealPart::lower_tier, 0.05}}},
        StepCase{"beyond_the_last_tier_nothing_is_earned", {{1, 50, 0}}, {{IdealPart::lower_tier, 0.1}}},
        // A quote of half the order size: the other half of the side had no quote.
        StepCase{"half_the_order_size", {{0.5, 50, 1}}, {{IdealPart::earned, 0.05}, {IdealPart::quiet_period, 0.05}}},
        // Twice the order size on a side counts as the order size.
        StepCase{"two_quotes_on_one_side", {{1, 50, 1}, {1, 50, 0.5}},
                 {{IdealPart::earned, 0.075}, {IdealPart::lower_tier, 0.025}}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// ---- causes of no quote -----------------------------------------------------------------

TEST(NoQuoteCauses, TheGuardComesFirstThenTheQuietPeriodThenTheDelayThenTheGap) {
  NoQuoteCauses causes(QuotePauses{300, 6, 30});
  GrinderRunState state;
  EXPECT_EQ(causes.cause(1000, false, state), IdealPart::other);  // before the side ever quoted
  EXPECT_EQ(causes.cause(1000, true, state), IdealPart::requote_gap);

  causes.drift_cancel(1000, 100'070, 100'000);  // 7 bps: at least the 6 bps threshold
  EXPECT_EQ(causes.cause(1029.9, true, state), IdealPart::reorder_delay);
  EXPECT_EQ(causes.cause(1030, true, state), IdealPart::requote_gap);

  state.last_position_close_time = 1010;
  EXPECT_EQ(causes.cause(1020, true, state), IdealPart::quiet_period);
  EXPECT_EQ(causes.cause(1309.9, true, state), IdealPart::quiet_period);
  EXPECT_EQ(causes.cause(1310, true, state), IdealPart::requote_gap);  // the close time stays until the next pass

  state.network_circuit_breaker = true;
  EXPECT_EQ(causes.cause(1020, true, state), IdealPart::guard);
}

TEST(NoQuoteCauses, TheDelayFollowsOnlyAMoveOfTheThresholdAndLastsItsTwoSecondSleeps) {
  const GrinderRunState state;
  NoQuoteCauses small_move(QuotePauses{0, 6, 5});
  small_move.drift_cancel(1000, 100'059, 100'000);  // 5.9 bps
  EXPECT_EQ(small_move.cause(1001, true, state), IdealPart::requote_gap);

  NoQuoteCauses large_move(QuotePauses{0, 6, 5});
  large_move.drift_cancel(1000, 99'930, 100'000);  // 7 bps down
  EXPECT_EQ(large_move.cause(1005.9, true, state), IdealPart::reorder_delay);  // 5 s is three sleeps of 2
  EXPECT_EQ(large_move.cause(1006, true, state), IdealPart::requote_gap);

  NoQuoteCauses no_delay(QuotePauses{0, 6, 0});
  no_delay.drift_cancel(1000, 99'000, 100'000);
  EXPECT_EQ(no_delay.cause(1001, true, state), IdealPart::requote_gap);

  NoQuoteCauses no_threshold(QuotePauses{0, 0, 30});  // the engine never delays without a threshold
  no_threshold.drift_cancel(1000, 99'000, 100'000);
  EXPECT_EQ(no_threshold.cause(1001, true, state), IdealPart::requote_gap);
}

// ---- whole runs ---------------------------------------------------------------------------

// The strategy tab's defaults with a 5 bps target, no quiet period and no delay.
Json settings_with(const Json& changes = Json::object()) {
  Json settings{{"bps_target", 5.0},           {"order_size", "0.0100"},     {"leverage", 10},
                {"reorder_interval", 0},       {"price_adjust_threshold", 1.0}, {"position_close_cooldown", 0},
                {"reorder_delay", 0},          {"volatility_threshold", 6.0}};
  for (const auto& [key, value] : changes.items()) settings[key] = value;
  return settings;
}

LabConditions still_market(double hours) {
  LabConditions conditions;
  conditions.hours = hours;
  conditions.market.volatility_bps = 0;
  conditions.latency.median_ms = 50;
  return conditions;
}

LabConditions on_path(double hours, std::vector<PricePoint> points) {
  LabConditions conditions = still_market(hours);
  conditions.market.path = std::make_shared<PricePath>(std::move(points));
  return conditions;
}

struct RunCase {
  std::string name;
  Json settings;
  LabConditions conditions;
};

class IdealBreakdownOfARun : public ::testing::TestWithParam<RunCase> {
 protected:
  QuietGrinders quiet;
};

TEST_P(IdealBreakdownOfARun, AddsUpToTheIdealAndEarnsWhatTheRewardsPaid) {
  const RunCase& run = GetParam();
  const StrategyFigures figures = run_strategy(run.settings, run.conditions);
  const ExchangeTally& tally = figures.exchange;
  EXPECT_NEAR(tally.ideal_side_seconds.total(), 2 * tally.seconds, 1e-6);

  const LabRow row = lab_row(run.settings, figures, 1);
  double sum = 0;
  for (const IdealPart part : ideal_parts()) {
    EXPECT_GE(row.ideal_parts[part], 0) << ideal_part_key(part);
    sum += row.ideal_parts[part];
  }
  EXPECT_NEAR(sum, 1, 1e-9);
  EXPECT_NEAR(row.ideal_parts[IdealPart::earned], row.ideal_share, 1e-9);
}

LabConditions rough(double volatility, std::uint64_t seed, double hours) {
  LabConditions conditions = still_market(hours);
  conditions.market.volatility_bps = volatility;
  conditions.market.seed = seed;
  return conditions;
}

LabConditions with_drawn_latency(LabConditions conditions) {
  conditions.latency.median_ms = 150;
  conditions.latency.p99_ms = 1500;
  return conditions;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, IdealBreakdownOfARun,
    ::testing::Values(
        RunCase{"defaults_at_volatility_1", settings_with({{"position_close_cooldown", 300}, {"reorder_delay", 30}}),
                rough(1, 1, 1)},
        RunCase{"eight_bps_three_bps_threshold", settings_with({{"bps_target", 8.0}, {"price_adjust_threshold", 3.0}}),
                rough(1, 2, 1)},
        RunCase{"fills_and_a_quiet_period_at_volatility_3", settings_with({{"position_close_cooldown", 120}}),
                rough(3, 3, 1)},
        RunCase{"delays_after_large_moves", settings_with({{"volatility_threshold", 2.0}, {"reorder_delay", 10}}),
                rough(2, 4, 1)},
        RunCase{"post_only_with_drawn_latencies", settings_with({{"bps_target", 2.0}, {"post_only", true}}),
                with_drawn_latency(rough(3, 5, 0.5))},
        RunCase{"far_quotes_in_lower_tiers", settings_with({{"bps_target", 40.0}}), rough(1, 6, 0.5)}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// Small markets where the cause is known: the part it names takes what the
// fixture says, give or take a pass.
struct KnownCause {
  std::string name;
  Json settings;
  LabConditions conditions;
  IdealPart part;
  double low;
  double high;
};

class IdealBreakdownCause : public ::testing::TestWithParam<KnownCause> {
 protected:
  QuietGrinders quiet;
};

TEST_P(IdealBreakdownCause, GoesToThePartItNames) {
  const KnownCause& known = GetParam();
  const LabRow row = lab_row(known.settings, run_strategy(known.settings, known.conditions), 1);
  std::string shares;
  for (const IdealPart part : ideal_parts()) shares += fmt::format(" {}={:.4f}", ideal_part_key(part), row.ideal_parts[part]);
  EXPECT_GE(row.ideal_parts[known.part], known.low) << shares;
  EXPECT_LE(row.ideal_parts[known.part], known.high) << shares;
}

// A drop of 20 bps within half a second at minute 10, faster than a pass:
// the bid fills, the hedge closes, and the quiet period keeps both sides off
// the book for 600 of 1,800 s.
std::vector<PricePoint> drop_at_minute_10() { return {{0, 100000}, {600, 100000}, {600.5, 99800}, {1800, 99800}}; }

// Five jumps of 8 bps, each within one step of the market.
std::vector<PricePoint> five_jumps() {
  std::vector<PricePoint> points = {{0, 100000}};
  double price = 100000;
  for (int jump = 1; jump <= 5; ++jump) {
    points.push_back({300.0 * jump, price});
    price *= 1.0008;
    points.push_back({300.0 * jump + 0.1, price});
  }
  points.push_back({1800, price});
  return points;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, IdealBreakdownCause,
    ::testing::Values(
        // Only the first placement's wait and its three seconds are lost.
        KnownCause{"a_still_market_earns_nearly_all", settings_with(), still_market(1), IdealPart::earned, 0.997, 1},
        KnownCause{"twenty_bps_earns_the_half_tier", settings_with({{"bps_target", 20.0}}), still_market(1),
                   IdealPart::lower_tier, 0.497, 0.5},
        KnownCause{"a_long_quiet_period", settings_with({{"position_close_cooldown", 600}}),
                   on_path(0.5, drop_at_minute_10()), IdealPart::quiet_period, 0.330, 0.335},
        // 20 bps quotes stay unfilled; each jump is above the 6 bps threshold: 5 × 30 s of 1,800.
        KnownCause{"re_order_delays_after_jumps", settings_with({{"bps_target", 20.0}, {"reorder_delay", 30}}),
                   on_path(0.5, five_jumps()), IdealPart::reorder_delay, 0.082, 0.085},
        // Without the delay a jump costs a pass and the requests before the new quotes.
        KnownCause{"without_a_delay_a_jump_costs_a_re_quote_gap", settings_with({{"bps_target", 20.0}}),
                   on_path(0.5, five_jumps()), IdealPart::requote_gap, 5 * 0.5 / 1800, 5 * 3.0 / 1800},
        KnownCause{"slow_answers_keep_the_guard_open",  settings_with(),
                   [] {
                     LabConditions slow = still_market(0.25);
                     slow.latency.median_ms = 2500;
                     return slow;
                   }(),
                   IdealPart::guard, 0.8, 1}),
    [](const ::testing::TestParamInfo<KnownCause>& info) { return info.param.name; });

}  // namespace
}  // namespace campaign_desk::lab

/*
 * Turns the quotes resting over a time span into points and maker hours. accrue_rewards takes the
 * quotes as unchanged over the span, adds their points directly, and passes their two-sided size
 * on to be split at clock-hour boundaries. The running hour stays in RewardsState between calls,
 * so spans must come in time order and must not overlap.
 */
#include "sandbox/rewards.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace campaign_desk::sandbox {
namespace {

constexpr double kHour = 3600.0;
constexpr std::size_t kHistoryHours = 24 * 7;

void settle_hour(RewardsState& state, const RewardRules& rules) {
  MakerHour& hour = state.current;
  // A fresh state has hour_start 0: no hour has run yet, so none is recorded.
  if (hour.hour_start <= 0) return;
  if (hour.two_sided_seconds > 0 && hour.two_sided_seconds >= rules.hours_min_seconds) {
    const double average_size = state.current_size_seconds / hour.two_sided_seconds;
    // The average is over two-sided time, not the whole hour: 1800 seconds at size 2 give 3600 /
    // 1800 = 2, and with a multiplier of 1 the hour adds 1.
    hour.eligible_hours = rules.hours_multiplier * average_size / 2.0;
    state.maker_hours += hour.eligible_hours;
  }
  state.completed.push_back(hour);
  if (state.completed.size() > kHistoryHours) state.completed.pop_front();
}

void start_hour(RewardsState& state, double hour_start) {
  state.current = MakerHour{hour_start, 0, 0};
  state.current_size_seconds = 0;
}

void accrue_hours(RewardsState& state, double size, double t0, double t1, const RewardRules& rules) {
  while (t0 < t1) {
    const double hour_start = std::floor(t0 / kHour) * kHour;
    if (state.current.hour_start != hour_start) {
      settle_hour(state, rules);
      start_hour(state, hour_start);
    }
    const double hour_end = hour_start + kHour;
    const double segment_end = std::min(t1, hour_end);
    if (size > 0) {
      state.current.two_sided_seconds += segment_end - t0;
      state.current_size_seconds += size * (segment_end - t0);
    }
    // Settling at the boundary itself lets an hour that ends exactly at t1 count in this call. The
    // next pass finds the new hour already started and does not settle again.
    if (segment_end >= hour_end) {
      settle_hour(state, rules);
      start_hour(state, hour_end);
    }
    t0 = segment_end;
  }
}

}  // namespace

double distance_bps(double price, double mark) { return mark > 0 ? std::fabs(price - mark) / mark * 10000.0 : 0.0; }

double points_earned(const std::vector<RestingQuote>& quotes, double t0, double t1, const RewardRules& rules) {
  double points = 0;
  const double per_second = rules.points_per_btc_hour / kHour;
  for (const auto& quote : quotes) {
    // An order created at 100 with a 3-second minimum rest earns from 103, so a span of 101 to 105
    // pays for 2 seconds.
    const double earn_from = std::max(t0, quote.created_at + rules.min_rest_seconds);
    if (earn_from >= t1) continue;
    points += per_second * quote.size * points_tier(distance_bps(quote.price, quote.mark)) * (t1 - earn_from);
  }
  return points;
}

double two_sided_size(const std::vector<RestingQuote>& quotes, const RewardRules& rules) {
  std::map<int, std::pair<double, double>> sides;  // market -> (bid size, ask size) within the band
  for (const auto& quote : quotes) {
    if (distance_bps(quote.price, quote.mark) > rules.hours_band_bps) continue;
    auto& [bid, ask] = sides[quote.market];
    (quote.side == Side::buy ? bid : ask) += quote.size;
  }
  double best = 0;
  // A market with one side only keeps 0 for the other, so its minimum is 0. Bids of 3 and asks of
  // 1.5 under a cap of 2 give 1.5.
  for (const auto& [market, sizes] : sides)
    best = std::max(best, std::min({sizes.first, sizes.second, rules.hours_size_cap}));
  return best;
}

void accrue_rewards(RewardsState& state, const std::vector<RestingQuote>& quotes, double t0, double t1,
                    const RewardRules& rules) {
  if (t1 <= t0) return;
  state.points += points_earned(quotes, t0, t1, rules);
  accrue_hours(state, two_sided_size(quotes, rules), t0, t1, rules);
}

}  // namespace campaign_desk::sandbox

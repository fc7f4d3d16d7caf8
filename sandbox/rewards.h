#pragma once

#include <deque>
#include <vector>

#include "sandbox/sandbox_settings.h"
#include "sandbox/trading_types.h"

namespace campaign_desk::sandbox {

// One resting order as the reward rules see it.
struct RestingQuote {
  int market = 0;  // which symbol; quotes of different symbols never pair up
  Side side = Side::buy;
  double size = 0;
  double price = 0;
  double mark = 0;
  double created_at = 0;
};

struct MakerHour {
  double hour_start = 0;         // seconds since the epoch, a whole hour
  double two_sided_seconds = 0;  // time with a bid and an ask both within the band
  double eligible_hours = 0;     // what the hour added
};

// An account's campaign figures.
struct RewardsState {
  double points = 0;       // raw units (the client divides by 1,000,000)
  double maker_hours = 0;  // completed hours only
  MakerHour current;       // the running clock hour
  double current_size_seconds = 0;  // integral of the two-sided size over the running hour
  std::deque<MakerHour> completed;  // most recent last, at most a week
};

// Accrues both rewards over [t0, t1], with the quotes as they rested at t0.
// Clock hours that end within the span are settled.
void accrue_rewards(RewardsState& state, const std::vector<RestingQuote>& quotes, double t0, double t1,
                    const RewardRules& rules);

// Points a quote set earns over [t0, t1] (orders count only after resting
// `min_rest_seconds`).
double points_earned(const std::vector<RestingQuote>& quotes, double t0, double t1, const RewardRules& rules);

// The size that makes the account two-sided: over each market, min(bid size,
// ask size, cap) of the quotes within the band, the largest of these; 0 when
// no market has both sides.
double two_sided_size(const std::vector<RestingQuote>& quotes, const RewardRules& rules);

double distance_bps(double price, double mark);

}  // namespace campaign_desk::sandbox

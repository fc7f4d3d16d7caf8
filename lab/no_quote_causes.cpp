/*
 * Names the likeliest reason a side has no quote by testing causes in a fixed order, the first
 * match winning, so a tripped guard hides a quiet period or a delay. drift_cancel() has to be told
 * of a cancel before cause() can see the delay that follows it.
 */
#include "lab/no_quote_causes.h"

#include <cmath>

#include "engine/quote_math.h"

namespace campaign_desk::lab {
namespace {

// The engine's re-order delay sleeps in steps of this many seconds until the
// delay is used up.
constexpr double kDelayStepSeconds = 2;

}  // namespace

NoQuoteCauses::NoQuoteCauses(QuotePauses pauses) : pauses_(pauses) {}

void NoQuoteCauses::drift_cancel(double now, double probe_mark, double reference_mark) {
  const double threshold = pauses_.volatility_threshold_bps;
  if (!(threshold > 0) || !(pauses_.reorder_delay_seconds > 0) || !(reference_mark > 0)) return;
  if (!(calculate_bps(probe_mark, reference_mark) >= threshold)) return;
  // Whole steps are slept, so the delay rounds up: 5 s becomes ceil(5 / 2) * 2 = 6 s.
  delay_until_ = now + std::ceil(pauses_.reorder_delay_seconds / kDelayStepSeconds) * kDelayStepSeconds;
}

IdealPart NoQuoteCauses::cause(double now, bool side_quoted_before, const GrinderRunState& state) const {
  if (state.network_circuit_breaker) return IdealPart::guard;
  const double closed_at = state.last_position_close_time;
  if (pauses_.quiet_seconds > 0 && closed_at > 0 && now < closed_at + pauses_.quiet_seconds)
    return IdealPart::quiet_period;
  if (now < delay_until_) return IdealPart::reorder_delay;
  return side_quoted_before ? IdealPart::requote_gap : IdealPart::other;
}

}  // namespace campaign_desk::lab

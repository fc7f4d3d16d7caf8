#pragma once

#include "engine/grinder_state.h"
#include "lab/ideal_breakdown.h"

namespace campaign_desk::lab {

// The settings of the engine's pauses in quoting, in seconds and basis points.
struct QuotePauses {
  double quiet_seconds = 0;             // position_close_cooldown
  double volatility_threshold_bps = 0;  // a move at least this large delays the re-quote...
  double reorder_delay_seconds = 0;     // ...by this long (0: never)
};

// Why a side has no quote, from what can be seen of the engine from outside:
// its public run state (the network guard, the last position close) and the
// drift re-quotes the exchange sees it make.
class NoQuoteCauses {
 public:
  explicit NoQuoteCauses(QuotePauses pauses);

  // The engine cancelled both quotes while flat: its drift re-quote. Its
  // test of the move (the price probe's mark against the reference the
  // quotes were placed around) says whether the re-order delay follows.
  void drift_cancel(double now, double probe_mark, double reference_mark);

  // `now` in seconds since the epoch; `side_quoted_before`: the side has had
  // a quote resting since the run began.
  IdealPart cause(double now, bool side_quoted_before, const GrinderRunState& state) const;

 private:
  const QuotePauses pauses_;
  double delay_until_ = 0;
};

}  // namespace campaign_desk::lab

#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace campaign_desk {

// What a grinder did over its life, beside its statistics record: the
// figures a history and a metrics endpoint keep over time. Counters only
// grow; a reader takes differences between two readings.
struct GrinderActivity {
  double two_sided_seconds = 0;       // both quotes resting, by the grinder's own flags
  std::int64_t hedges = 0;            // positions a fill opened and the grinder closed
  double hedged_btc = 0;              // the sizes of those positions, summed
  std::int64_t guard_trips = 0;       // times the network guard opened
  std::int64_t refused_requests = 0;  // answers of 429 Too Many Requests the grinder met
  double last_placement_time = 0;     // wall time of the last order the exchange took; 0 before any
  std::optional<double> balance;      // the last available balance the grinder read
  std::optional<double> probe_latency_ms;  // the last price probe that answered
  // The costs of the fills the grinder hedged (AccountLedger): fees at the
  // documented rates and the realised result, in USD, summed; the equity
  // the last balance answer gave.
  std::int64_t costed_fills = 0;
  double fees_usd = 0;
  double realised_usd = 0;
  double cost_usd = 0;
  std::optional<double> equity;
};

// How a grinder spreads its passes in time, so that the accounts of one
// egress do not send in lockstep. Off unless set.
struct GrinderPacing {
  double start_spread_seconds = 0;  // the first pass waits a random part of this
  double sleep_jitter_share = 0;    // a pass's closing sleep varies by up to this share either way
};

// Runs the two sides of a placement (buy, then sell) as if each had a thread
// of its own, and returns when both have ended. Unset, each goes to a thread
// kept for reuse; a simulated exchange that keeps its own time may run them
// itself.
using SideBySide = std::function<void(const std::function<void()>& buy, const std::function<void()>& sell)>;

// Adds up the time during which a condition held, from observations of it.
// The condition is taken to hold from one observation to the next as it was
// observed, so observe it whenever it may have changed and time passes.
class HoldTimer {
 public:
  void observe(bool holds, double now);
  double seconds(double now) const;

 private:
  mutable std::mutex mutex_;
  bool holding_ = false;
  double since_ = 0;
  double total_ = 0;
};

}  // namespace campaign_desk

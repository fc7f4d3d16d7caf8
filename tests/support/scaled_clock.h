#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "common/clock.h"

namespace campaign_desk::testing {

// Real time with short sleeps, for a grinder against a real exchange: a sleep
// waits only `real_share` of its length, and both readings then move on by
// the whole length. Requests take their real time, so a measured latency is
// real; the loop's pauses (and the 60-second network guard) pass quickly.
// Thread-safe.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double real_share) : real_share_(real_share) {}

  double wall_time() override;
  std::chrono::nanoseconds monotonic() override;
  void sleep(double seconds, std::stop_token stop) override;

 private:
  const double real_share_;
  std::atomic<std::int64_t> skipped_ns_{0};  // sleep time not waited for real
};

}  // namespace campaign_desk::testing

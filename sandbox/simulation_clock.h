#pragma once

#include <atomic>

#include "sandbox/sandbox_settings.h"

namespace campaign_desk::sandbox {

// The sandbox's notion of "now" for the market and the rewards: the wall
// clock in real mode, or a time that only moves when told to (manual mode),
// so that tests can run an hour of rewards in an instant.
class SimulationClock {
 public:
  SimulationClock(ClockMode mode, double manual_start_time);

  ClockMode mode() const { return mode_; }
  double now() const;  // seconds since the epoch

  // Manual mode: moves time forward to `time` (never back).
  void move_to(double time);

 private:
  ClockMode mode_;
  std::atomic<double> manual_now_;
};

// Wall-clock seconds since the epoch, with fraction.
double system_wall_time();

}  // namespace campaign_desk::sandbox

#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace campaign_desk {

// Time as the grinder and the request budgets see it: the wall clock for
// time stamps, a monotonic clock for measuring how long a request took, and
// a sleep that a stop can cut short. Tests substitute a manual clock.
class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since the epoch, with fraction.
  virtual double wall_time() = 0;

  // A monotonic reading; only differences mean anything. Whole nanoseconds,
  // so that a measured 1000 ms is exactly 1000 ms.
  virtual std::chrono::nanoseconds monotonic() = 0;

  // Waits `seconds`, or returns early once `stop` is requested.
  virtual void sleep(double seconds, std::stop_token stop) = 0;
};

// The process's system clock. Never destroyed, so that a worker still running
// at process exit can go on using it.
std::shared_ptr<Clock> system_clock();

}  // namespace campaign_desk

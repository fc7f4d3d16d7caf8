#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace campaign_desk {

// Time as the grinder, the request budgets, the signer, the renewal scheduler
// and the history recorder see it: the wall clock for time stamps, a
// monotonic clock for measuring how long a request took or a back-off, and a
// sleep that a stop can cut short. Tests substitute a manual clock.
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

// The clock's wall time as a time point, to the microsecond: a double of
// seconds holds no finer at today's dates, and rounding there keeps a whole
// millisecond whole (1'734'230'400.123 is stored as ...122999...).
std::chrono::system_clock::time_point wall_time_point(Clock& clock);

}  // namespace campaign_desk

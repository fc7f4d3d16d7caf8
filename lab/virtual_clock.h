#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

#include "common/clock.h"

namespace campaign_desk::lab {

// The one simulated time of a lab run, shared by the grinder (as its Clock)
// and the simulated exchange. It moves only when the grinder sleeps or a
// request takes its latency, never with the wall clock, so a two-second pass
// costs microseconds. Every move runs the follower (the market stepping
// along) under the run's one lock before anything else can happen, which
// keeps a run deterministic. Time is kept in whole nanoseconds.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(double start_time);

  double wall_time() override;
  std::chrono::nanoseconds monotonic() override;
  // Moves time on by `seconds` unless a stop is already requested (a real
  // sleep would return at once then); afterwards runs the after-sleep hook on
  // the sleeping thread, outside the lock.
  void sleep(double seconds, std::stop_token stop) override;

  double start_time() const { return start_time_; }
  double elapsed() const;  // seconds since the start

  // The lock of the whole run: the exchange holds it while it serves a request.
  std::mutex& mutex() { return mutex_; }
  // Under mutex(): the elapsed seconds, and a move forward to `elapsed_seconds`.
  double elapsed_locked() const { return static_cast<double>(elapsed_ns_) / 1e9; }
  void advance_locked(double elapsed_seconds);

  // Runs under mutex() after every move, with the new elapsed seconds.
  void set_follower(std::function<void(double)> follower);
  // Runs after every sleep, outside mutex(), on the sleeping thread.
  void set_after_sleep(std::function<void()> hook);

 private:
  void move_to_ns(std::int64_t target);  // under mutex_

  const double start_time_;
  mutable std::mutex mutex_;
  std::int64_t elapsed_ns_ = 0;
  std::function<void(double)> follower_;
  std::function<void()> after_sleep_;
};

}  // namespace campaign_desk::lab

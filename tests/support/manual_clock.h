#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/clock.h"

namespace campaign_desk::testing {

// Virtual time for the grinder: sleep advances the clock at once, and a fake
// exchange advances it to simulate a slow answer. Time is kept in whole
// nanoseconds, so 999 ms and 1000 ms are told apart exactly. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start_wall_time = 1'700'000'000.0) : start_wall_time_(start_wall_time) {}

  double wall_time() override;
  std::chrono::nanoseconds monotonic() override;

  // Advances by `seconds` unless `stop` is already requested (a real sleep
  // would return at once then), records the sleep, then runs due actions on
  // the sleeping thread.
  void sleep(double seconds, std::stop_token stop) override;

  void advance(double seconds);

  double elapsed() const;  // seconds since construction

  // Durations of the sleeps that advanced the clock, in order.
  std::vector<double> sleeps() const;
  // Sleeps that returned at once because a stop was requested.
  int interrupted_sleeps() const;
  // Whether every sleep so far could be cut short by a stop.
  bool every_sleep_stoppable() const;
  void clear_sleeps();

  // Runs `action` once, on the sleeping thread, after the first sleep that
  // ends at or beyond `elapsed_seconds`.
  void at(double elapsed_seconds, std::function<void()> action);

  // Runs `hook` after every sleep with its duration (on the sleeping thread).
  void on_every_sleep(std::function<void(double)> hook);

 private:
  struct Pending {
    std::int64_t due_ns;
    std::function<void()> action;
  };

  const double start_wall_time_;
  mutable std::mutex mutex_;
  std::int64_t elapsed_ns_ = 0;
  std::vector<double> sleeps_;
  int interrupted_ = 0;
  bool every_sleep_stoppable_ = true;
  std::vector<Pending> pending_;
  std::function<void(double)> every_sleep_;
};

}  // namespace campaign_desk::testing

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "common/clock.h"

namespace campaign_desk::testing {

// Virtual time for code that sleeps on threads of its own (a scheduler, a
// recorder, several waiters for one turn): a sleep waits until the test moves
// time on far enough, or until its stop is requested. Unlike ManualClock, a
// sleep never moves time itself. Time is kept in whole nanoseconds.
// Thread-safe.
class SteppedClock final : public Clock {
 public:
  static constexpr std::chrono::seconds kRealWait{5};  // bound of the waits below

  explicit SteppedClock(double start_wall_time = 1'700'000'000.0) : start_wall_time_(start_wall_time) {}

  double wall_time() override;
  std::chrono::nanoseconds monotonic() override;
  void sleep(double seconds, std::stop_token stop) override;

  void advance(double seconds);
  double seconds();  // since construction

  // Waits (in real time, at most kRealWait) until exactly `count` threads sleep.
  bool wait_for_sleepers(int count);
  // Sleeps begun so far, and a wait (at most kRealWait) until `count` have
  // begun: after an advance, "the sleeper woke, looked and sleeps again".
  std::uint64_t sleeps_begun();
  bool wait_for_sleeps_begun(std::uint64_t count);
  // The length of the last sleep begun, in seconds.
  double last_sleep();
  // Waits (at most kRealWait) until a thread sleeps, more than
  // `after_sleeps_begun` sleeps have begun, and the last one is `seconds`
  // long (within a nanosecond): for one sleeper whose sleep tells when it
  // means to look again.
  bool wait_for_sleep_of(double seconds, std::uint64_t after_sleeps_begun = 0);

 private:
  const double start_wall_time_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::nanoseconds now_{0};
  int sleepers_ = 0;
  std::uint64_t sleeps_begun_ = 0;
  double last_sleep_ = 0;
};

}  // namespace campaign_desk::testing

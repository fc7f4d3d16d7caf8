#include "tests/support/stepped_clock.h"

#include <cmath>

namespace campaign_desk::testing {
namespace {

std::chrono::nanoseconds span_of(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

double SteppedClock::wall_time() { return start_wall_time_ + seconds(); }

std::chrono::nanoseconds SteppedClock::monotonic() {
  std::lock_guard lock(mutex_);
  return now_;
}

void SteppedClock::sleep(double seconds, std::stop_token stop) {
  // Registered before the lock is taken and ended after it is let go: the
  // callback runs at once when the stop came first, and a stop on another
  // thread may be inside it waiting for the lock.
  std::stop_callback wake(stop, [this] {
    std::lock_guard inner(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  const auto until = now_ + span_of(seconds);
  ++sleepers_;
  ++sleeps_begun_;
  last_sleep_ = seconds;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= until || stop.stop_requested(); });
  --sleepers_;
  changed_.notify_all();
}

void SteppedClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ += span_of(seconds);
  changed_.notify_all();
}

double SteppedClock::seconds() {
  std::lock_guard lock(mutex_);
  return std::chrono::duration<double>(now_).count();
}

bool SteppedClock::wait_for_sleepers(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealWait, [&] { return sleepers_ == count; });
}

std::uint64_t SteppedClock::sleeps_begun() {
  std::lock_guard lock(mutex_);
  return sleeps_begun_;
}

bool SteppedClock::wait_for_sleeps_begun(std::uint64_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealWait, [&] { return sleeps_begun_ >= count; });
}

bool SteppedClock::wait_for_sleep_of(double seconds, std::uint64_t after_sleeps_begun) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealWait, [&] {
    return sleeps_begun_ > after_sleeps_begun && sleepers_ > 0 && std::abs(last_sleep_ - seconds) < 1e-9;
  });
}

double SteppedClock::last_sleep() {
  std::lock_guard lock(mutex_);
  return last_sleep_;
}

}  // namespace campaign_desk::testing

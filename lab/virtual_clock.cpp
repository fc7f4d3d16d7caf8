/*
 * Keeps simulated time as a nanosecond count that sleep and advance_locked move forward through
 * move_to_ns, which then calls the follower with the new time.
 */
#include "lab/virtual_clock.h"

#include <cmath>

namespace campaign_desk::lab {
namespace {

std::int64_t to_ns(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

}  // namespace

VirtualClock::VirtualClock(double start_time) : start_time_(start_time) {}

double VirtualClock::wall_time() {
  std::lock_guard lock(mutex_);
  return start_time_ + elapsed_locked();
}

std::chrono::nanoseconds VirtualClock::monotonic() {
  std::lock_guard lock(mutex_);
  return std::chrono::nanoseconds(elapsed_ns_);
}

double VirtualClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return elapsed_locked();
}

void VirtualClock::advance_locked(double elapsed_seconds) { move_to_ns(to_ns(elapsed_seconds)); }

void VirtualClock::move_to_ns(std::int64_t target) {
  // A target at or before the present is ignored, so time never runs back. The follower runs with
  // mutex_ held and must use elapsed_locked: elapsed or wall_time would lock the same mutex again.
  if (target <= elapsed_ns_) return;
  elapsed_ns_ = target;
  if (follower_) follower_(elapsed_locked());
}

void VirtualClock::sleep(double seconds, std::stop_token stop) {
  if (stop.stop_requested()) return;
  if (seconds > 0) {
    std::lock_guard lock(mutex_);
    move_to_ns(elapsed_ns_ + to_ns(seconds));
  }
  // Also reached after a sleep of zero seconds, which moves no time.
  if (after_sleep_) after_sleep_();
}

void VirtualClock::set_follower(std::function<void(double)> follower) {
  std::lock_guard lock(mutex_);
  follower_ = std::move(follower);
}

void VirtualClock::set_after_sleep(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_sleep_ = std::move(hook);
}

}  // namespace campaign_desk::lab

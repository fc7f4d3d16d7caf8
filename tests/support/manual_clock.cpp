#include "tests/support/manual_clock.h"

#include <cmath>

namespace campaign_desk::testing {
namespace {

std::int64_t to_ns(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

}  // namespace

double ManualClock::wall_time() {
  std::lock_guard lock(mutex_);
  return start_wall_time_ + static_cast<double>(elapsed_ns_) / 1e9;
}

std::chrono::nanoseconds ManualClock::monotonic() {
  std::lock_guard lock(mutex_);
  return std::chrono::nanoseconds(elapsed_ns_);
}

void ManualClock::sleep(double seconds, std::stop_token stop) {
  std::vector<std::function<void()>> due;
  std::function<void(double)> every;
  {
    std::lock_guard lock(mutex_);
    if (!stop.stop_possible()) every_sleep_stoppable_ = false;
    if (stop.stop_requested()) {
      ++interrupted_;
      return;
    }
    elapsed_ns_ += to_ns(seconds);
    sleeps_.push_back(seconds);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due_ns <= elapsed_ns_) {
        due.push_back(std::move(it->action));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    every = every_sleep_;
  }
  if (every) every(seconds);
  for (auto& action : due) action();
}

void ManualClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  elapsed_ns_ += to_ns(seconds);
}

double ManualClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(elapsed_ns_) / 1e9;
}

std::vector<double> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

int ManualClock::interrupted_sleeps() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

bool ManualClock::every_sleep_stoppable() const {
  std::lock_guard lock(mutex_);
  return every_sleep_stoppable_;
}

void ManualClock::clear_sleeps() {
  std::lock_guard lock(mutex_);
  sleeps_.clear();
  interrupted_ = 0;
}

void ManualClock::at(double elapsed_seconds, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  pending_.push_back({to_ns(elapsed_seconds), std::move(action)});
}

void ManualClock::on_every_sleep(std::function<void(double)> hook) {
  std::lock_guard lock(mutex_);
  every_sleep_ = std::move(hook);
}

}  // namespace campaign_desk::testing

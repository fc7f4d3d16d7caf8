/*
 * Implements the clock on std::chrono: system_clock for time stamps, steady_clock for intervals,
 * and a sleep built on a condition variable wait that a stop token can end.
 */
#include "common/clock.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace campaign_desk {
namespace {

class SystemClock final : public Clock {
 public:
  double wall_time() override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }

  std::chrono::nanoseconds monotonic() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }

  void sleep(double seconds, std::stop_token stop) override {
    // Negated so that NaN, like zero or a negative, returns at once.
    if (!(seconds > 0)) return;
    // A wait of its own per call: nothing shared that a sleeping thread
    // could outlive.
    std::mutex mutex;
    std::condition_variable_any wakeup;
    std::unique_lock lock(mutex);
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    // The predicate never holds, so a spurious wakeup resumes waiting; the elapsed span or a stop
    // request ends it.
    wakeup.wait_for(lock, stop, span, [] { return false; });
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static auto* instance = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *instance;
}

std::chrono::system_clock::time_point wall_time_point(Clock& clock) {
  // llround takes the nearest microsecond where a cast would truncate: 0.0009999 s becomes 1000,
  // not 999.
  const std::chrono::microseconds since_epoch(std::llround(clock.wall_time() * 1e6));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace campaign_desk

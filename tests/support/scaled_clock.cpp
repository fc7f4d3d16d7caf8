#include "tests/support/scaled_clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace campaign_desk::testing {

double ScaledClock::wall_time() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() +
         static_cast<double>(skipped_ns_.load()) / 1e9;
}

std::chrono::nanoseconds ScaledClock::monotonic() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()) + nanoseconds(skipped_ns_.load());
}

void ScaledClock::sleep(double seconds, std::stop_token stop) {
  if (!(seconds > 0)) return;
  using namespace std::chrono;
  std::mutex mutex;
  std::condition_variable_any wakeup;
  std::unique_lock lock(mutex);
  const auto started = steady_clock::now();
  wakeup.wait_for(lock, stop, duration_cast<steady_clock::duration>(duration<double>(seconds * real_share_)),
                  [] { return false; });
  // A sleep cut short by a stop moves the readings on in proportion.
  const double waited = duration<double>(steady_clock::now() - started).count();
  const double covered = std::min(seconds, waited / real_share_);
  skipped_ns_ += static_cast<std::int64_t>(std::max(0.0, covered - waited) * 1e9);
}

}  // namespace campaign_desk::testing

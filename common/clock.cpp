#include "common/clock.h"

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
    if (!(seconds > 0)) return;
    // A wait of its own per call: nothing shared that a sleeping thread
    // could outlive.
    std::mutex mutex;
    std::condition_variable_any wakeup;
    std::unique_lock lock(mutex);
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    wakeup.wait_for(lock, stop, span, [] { return false; });
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static auto* instance = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return *instance;
}

}  // namespace campaign_desk

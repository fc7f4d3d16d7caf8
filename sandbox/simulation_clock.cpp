/*
 * Supplies time in seconds since the epoch, from the system clock or from a stored value that only
 * grows.
 */
#include "sandbox/simulation_clock.h"

#include <chrono>
#include <cmath>

namespace campaign_desk::sandbox {

double system_wall_time() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Without a positive start, manual time begins at the last full hour: 7300 becomes 7200.
SimulationClock::SimulationClock(ClockMode mode, double manual_start_time)
    : mode_(mode),
      manual_now_(manual_start_time > 0 ? manual_start_time : std::floor(system_wall_time() / 3600.0) * 3600.0) {}

double SimulationClock::now() const { return mode_ == ClockMode::real ? system_wall_time() : manual_now_.load(); }

// A failed exchange reloads `current`, so the loop ends once another thread has moved further.
void SimulationClock::move_to(double time) {
  double current = manual_now_.load();
  while (time > current && !manual_now_.compare_exchange_weak(current, time)) {
  }
}

}  // namespace campaign_desk::sandbox

#pragma once

// The points an account earned over a trailing window, from the campaign
// totals the grinder reads now and then: the latest reading less the one
// that stood at the window's start (or the first one, when the readings
// began later). Safe from any thread.

#include <deque>
#include <mutex>
#include <optional>

namespace campaign_desk {

class PointsWindow {
 public:
  explicit PointsWindow(double window_seconds) : window_seconds_(window_seconds) {}

  // A reading of the points total (as shown) at `time`; readings come in
  // time order.
  void record(double time, double points);
  struct Earned {
    double points = 0;
    double since = 0;  // the span's start: the window's, or the first reading's when later
  };
  // The points earned over the window that ends at `now`; nothing before
  // two readings.
  std::optional<Earned> earned(double now) const;

 private:
  struct Reading {
    double time = 0;
    double points = 0;
  };
  const double window_seconds_;
  mutable std::mutex mutex_;
  // The readings inside the window and the last one before it, oldest first.
  std::deque<Reading> readings_;
};

}  // namespace campaign_desk

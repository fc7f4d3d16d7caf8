#include "engine/points_window.h"

#include <algorithm>

namespace campaign_desk {

void PointsWindow::record(double time, double points) {
  std::lock_guard lock(mutex_);
  readings_.push_back({time, points});
  // The oldest is kept while the next one is still at or before the
  // window's start: it is the window's baseline.
  const double start = time - window_seconds_;
  while (readings_.size() > 1 && readings_[1].time <= start) readings_.pop_front();
}

std::optional<PointsWindow::Earned> PointsWindow::earned(double now) const {
  std::lock_guard lock(mutex_);
  const double start = now - window_seconds_;
  const Reading* baseline = nullptr;
  for (const Reading& reading : readings_) {
    if (baseline && reading.time > start) break;
    baseline = &reading;
  }
  if (!baseline || baseline == &readings_.back()) return std::nullopt;
  return Earned{readings_.back().points - baseline->points, std::max(baseline->time, start)};
}

}  // namespace campaign_desk

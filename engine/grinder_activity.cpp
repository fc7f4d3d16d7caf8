#include "engine/grinder_activity.h"

namespace campaign_desk {

void HoldTimer::observe(bool holds, double now) {
  std::lock_guard lock(mutex_);
  if (holding_ && now > since_) total_ += now - since_;
  since_ = now;
  holding_ = holds;
}

double HoldTimer::seconds(double now) const {
  std::lock_guard lock(mutex_);
  return holding_ && now > since_ ? total_ + (now - since_) : total_;
}

}  // namespace campaign_desk

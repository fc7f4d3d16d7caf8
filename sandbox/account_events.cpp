/*
 * Keeps callbacks under a mutex, keyed by an increasing id, and hands them published events one
 * event at a time, in order of registration.
 */
#include "sandbox/account_events.h"

namespace campaign_desk::sandbox {

std::uint64_t AccountEvents::add(AccountListener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_[id] = std::move(listener);
  return id;
}

void AccountEvents::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

bool AccountEvents::empty() const {
  std::lock_guard lock(mutex_);
  return listeners_.empty();
}

void AccountEvents::publish(const std::vector<AccountEvent>& events) const {
  if (events.empty()) return;
  // Called from a copy, without the lock: a listener may add or remove listeners, but one removed
  // meanwhile can still be called.
  std::vector<AccountListener> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& event : events)
    for (const auto& listener : listeners) listener(event);
}

}  // namespace campaign_desk::sandbox

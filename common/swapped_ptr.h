#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace campaign_desk {

// A shared pointer that threads read and replace at once: a reader gets its
// own copy, so a replacement never changes what a reader already holds.
// libstdc++ 12's std::atomic<std::shared_ptr> keeps its lock out of
// ThreadSanitizer's sight; a small mutex does the same job in plain view.
template <typename T>
class SwappedPtr {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
    // The old value is released after the lock, when `value` goes.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace campaign_desk

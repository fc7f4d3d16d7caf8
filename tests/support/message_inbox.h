#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "common/json.h"

namespace campaign_desk::testing {

// JSON messages received on another thread (a stream's callback), with waits
// for a count or for one that matches.
class MessageInbox {
 public:
  static constexpr std::chrono::seconds kWait{10};

  void add(const Json& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  std::function<void(const Json&)> callback() {
    return [this](const Json& message) { add(message); };
  }
  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }
  // Until at least `count` have arrived; false after kWait.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return messages_.size() >= count; });
  }
  // The first message (from `from` on) that matches; null after kWait.
  Json wait_for(const std::function<bool(const Json&)>& matches, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    Json found;
    changed_.wait_for(lock, kWait, [&] {
      for (std::size_t i = from; i < messages_.size(); ++i)
        if (matches(messages_[i])) {
          found = messages_[i];
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> messages_;
};

}  // namespace campaign_desk::testing

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/grinder_state.h"
#include "engine/session_events.h"

namespace campaign_desk::testing {

// Collects user-log lines from any thread; the callback keeps the
// collector's state alive on its own.
class UserLog {
 public:
  LogCallback callback() const;
  // Events as the user log shows them: their lines, unchanged.
  std::function<void(const SessionEvent&)> event_callback() const;
  std::vector<std::string> lines() const;
  void clear();

  bool contains(const std::string& line) const;
  std::size_t count_prefix(const std::string& prefix) const;  // lines that begin with it
  std::size_t count_containing(const std::string& part) const;
  std::string text() const;  // every line, each ending in a line break

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace campaign_desk::testing

#include "tests/support/user_log.h"

#include <algorithm>

#include "engine/event_text.h"

namespace campaign_desk::testing {

LogCallback UserLog::callback() const {
  return [state = state_](const std::string& line) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(line);
  };
}

std::function<void(const SessionEvent&)> UserLog::event_callback() const {
  return [log = callback()](const SessionEvent& event) {
    for (const std::string& line : user_log_lines(event)) log(line);
  };
}

std::vector<std::string> UserLog::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

void UserLog::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

bool UserLog::contains(const std::string& line) const {
  const auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

std::size_t UserLog::count_prefix(const std::string& prefix) const {
  const auto all = lines();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

std::size_t UserLog::count_containing(const std::string& part) const {
  const auto all = lines();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

std::string UserLog::text() const {
  std::string all;
  for (const auto& line : lines()) all += line + "\n";
  return all;
}

}  // namespace campaign_desk::testing

#include "tests/support/log_waiter.h"

#include <algorithm>
#include <functional>

namespace campaign_desk::testing {
namespace {

using LineMatch = std::function<bool(const std::string&)>;

LineMatch equal_to(const std::string& line) {
  return [line](const std::string& each) { return each == line; };
}

LineMatch starting_with(const std::string& prefix) {
  return [prefix](const std::string& each) { return each.rfind(prefix, 0) == 0; };
}

std::size_t count_matching(const std::vector<std::string>& lines, const LineMatch& matches) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), matches));
}

}  // namespace

std::size_t LogWaiter::count(const std::string& line) const { return count_matching(lines(), equal_to(line)); }

std::size_t LogWaiter::count_prefix(const std::string& prefix) const {
  return count_matching(lines(), starting_with(prefix));
}

bool LogWaiter::wait_for(const std::string& line, std::size_t times) {
  return capture_.wait_until([&](const auto& lines) { return count_matching(lines, equal_to(line)) >= times; }, kWait);
}

bool LogWaiter::wait_for_prefix(const std::string& prefix, std::size_t times) {
  return capture_.wait_until(
      [&](const auto& lines) { return count_matching(lines, starting_with(prefix)) >= times; }, kWait);
}

}  // namespace campaign_desk::testing

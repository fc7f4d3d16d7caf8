#include "accounts/strategy_ranges.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/number_text.h"

namespace campaign_desk {
namespace {

// A bound as people write it: 100, not 100.0; 0.001 as it is.
std::string bound_text(double value) {
  return value == std::trunc(value) && std::fabs(value) < 1e15 ? fmt::format("{}", static_cast<long long>(value))
                                                                 : shortest_number_text(value);
}

}  // namespace

const StrategyRange* strategy_range(std::string_view settings_key) {
  for (const auto& range : kStrategyRanges)
    if (range.key == settings_key) return &range;
  return nullptr;
}

std::optional<std::string> strategy_range_problem(std::string_view settings_key, double settings_value) {
  const StrategyRange* range = strategy_range(settings_key);
  if (!range) return std::nullopt;
  // A tiny tolerance: 0.1 typed is the double nearest 0.1, and minutes × 60 may round.
  const double slack = 1e-9 * std::max(1.0, std::fabs(range->settings_to()));
  if (settings_value >= range->settings_from() - slack && settings_value <= range->settings_to() + slack)
    return std::nullopt;
  return fmt::format("{} must be from {} to {} {}, got {}", settings_key, bound_text(range->settings_from()),
                     bound_text(range->settings_to()), range->settings_unit,
                     std::isnan(settings_value) ? std::string("nan") : bound_text(settings_value));
}

}  // namespace campaign_desk

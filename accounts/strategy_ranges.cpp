/*
 * Holds strategy values to the ranges of the strategy tab and words the refusal. strategy_range
 * finds the row of a key, strategy_range_fault judges a value against it, and
 * strategy_range_problem turns the fault into a message. Values and bounds are compared in
 * settings units.
 */
#include "accounts/strategy_ranges.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/number_text.h"

namespace campaign_desk {
std::string range_number_text(double value) {
  if (std::isnan(value)) return "nan";
  // The limit of 1e15 keeps the cast within long long and sends infinity, which equals its own
  // truncation, to the other branch.
  return value == std::trunc(value) && std::fabs(value) < 1e15 ? fmt::format("{}", static_cast<long long>(value))
                                                                 : shortest_number_text(value);
}

const StrategyRange* strategy_range(std::string_view settings_key) {
  for (const auto& range : kStrategyRanges)
    if (range.key == settings_key) return &range;
  return nullptr;
}

RangeFault strategy_range_fault(const StrategyRange& range, double settings_value) {
  // A tiny tolerance: 0.1 typed is the double nearest 0.1, and minutes × 60 may round.
  const double slack = 1e-9 * std::max(1.0, std::fabs(range.settings_to()));
  // Written as a negated "inside" test so that nan, for which every comparison is false, comes out
  // as outside. With an upper bound of 100 the slack is 1e-7.
  if (!(settings_value >= range.settings_from() - slack && settings_value <= range.settings_to() + slack))
    return RangeFault::outside;
  if (range.key == "order_size") {
    const double steps = settings_value / kOrderSizeStep;
    // 0.0051 is 5.1 steps, 0.1 away from a whole number, and is refused. The tolerance absorbs the
    // rounding of the division, as 0.001 has no exact double.
    if (std::fabs(steps - std::round(steps)) > 1e-6) return RangeFault::off_step;
  }
  return RangeFault::none;
}

std::optional<std::string> strategy_range_problem(std::string_view settings_key, double settings_value) {
  const StrategyRange* range = strategy_range(settings_key);
  // A key without a range gives the same answer as a good value, so a misspelt key is not noticed
  // here.
  if (!range) return std::nullopt;
  switch (strategy_range_fault(*range, settings_value)) {
    case RangeFault::none: return std::nullopt;
    case RangeFault::off_step:
      return fmt::format("{} must be a multiple of {} {}, got {}", settings_key, range_number_text(kOrderSizeStep),
                         range->settings_unit, range_number_text(settings_value));
    case RangeFault::outside: break;
  }
  return fmt::format("{} must be from {} to {} {}, got {}", settings_key, range_number_text(range->settings_from()),
                     range_number_text(range->settings_to()), range->settings_unit, range_number_text(settings_value));
}

}  // namespace campaign_desk

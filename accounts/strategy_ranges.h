#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/grinder_settings.h"

namespace campaign_desk {

// One strategy option as the window's strategy tab offers it. Values from
// elsewhere (a settings file, the accounts file's settings block, an
// account's overrides) are held to the same range.
struct StrategyRange {
  std::string_view key;  // the settings key (a keyword of update_settings)
  double from;           // in the tab's unit
  double to;
  double step;
  double default_value;
  // Settings value = tab value × this: the quiet period is set in minutes in
  // the tab and held in seconds in the settings.
  double settings_per_unit;
  std::string_view settings_unit;  // for messages: "seconds", "bps", ...

  double settings_from() const { return from * settings_per_unit; }
  double settings_to() const { return to * settings_per_unit; }
};

// The tab's options, in its row order, as kStrategySettings describes them.
inline constexpr std::array<StrategyRange, kTabOptionCount> kStrategyRanges = [] {
  std::array<StrategyRange, kTabOptionCount> ranges{};
  for (std::size_t row = 0; row < kTabOptionCount; ++row) {
    const StrategySetting& setting = *kTabSettings[row];
    const TabOption& tab = *setting.tab;
    ranges[row] = {setting.key, tab.from, tab.to, tab.step, tab.default_value, tab.settings_per_unit,
                   tab.settings_unit};
  }
  return ranges;
}();

// The range of a settings key; nothing for a key without one (symbol).
const StrategyRange* strategy_range(std::string_view settings_key);

// The exchange's quantity step for BTC-USD: an order size off it is refused
// by the exchange on every order, so it is refused here first.
inline constexpr double kOrderSizeStep = 0.001;

// How a settings value (in settings units) fails its range.
enum class RangeFault {
  none,
  outside,   // below `from` or above `to` (or nan)
  off_step,  // an order size that is no multiple of kOrderSizeStep
};
RangeFault strategy_range_fault(const StrategyRange& range, double settings_value);

// Why a settings value (in settings units) is refused, naming the key:
// outside the tab's range ("leverage must be from 1 to 100 x, got 1e+12"),
// or an order size off the exchange's step ("order_size must be a multiple
// of 0.001 BTC, got 0.0051"). Nothing when it is fine, or the key has no range.
std::optional<std::string> strategy_range_problem(std::string_view settings_key, double settings_value);

// A bound or value as people write it: 100, not 100.0; 0.001 as it is; "nan".
std::string range_number_text(double value);

}  // namespace campaign_desk

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "accounts/account_info.h"
#include "accounts/strategy_overrides.h"

namespace campaign_desk::gui {

// The fields of an account's strategy dialog, one per override, in the
// order of kStrategyOverrides.
inline constexpr std::size_t kStrategyFieldCount = kStrategyOverrides.size();
inline constexpr std::array<const char*, kStrategyFieldCount> kStrategyFieldLabels = [] {
  std::array<const char*, kStrategyFieldCount> labels{};
  for (std::size_t i = 0; i < kStrategyFieldCount; ++i) labels[i] = kStrategyOverrides[i].dialog_label;
  return labels;
}();
using StrategyFieldTexts = std::array<std::string, kStrategyFieldCount>;

// The account's overrides as the dialog shows them: absent and 0 as empty,
// decimals in their shortest text, the quiet period in whole minutes.
StrategyFieldTexts strategy_field_texts(const AccountInfo& account);

// The overrides of an account, as the dialog converted them (members in
// the order of kStrategyOverrides).
struct StrategyOverrides {
  std::optional<std::string> order_size;
  std::optional<std::int64_t> leverage;
  std::optional<double> bps_target;
  std::optional<double> price_threshold;
  std::optional<std::int64_t> close_cooldown;  // seconds
  std::optional<std::int64_t> reorder_delay;
  std::optional<double> volatility_threshold;
};

// Converts all seven typed fields (surrounding blanks removed; empty means
// absent): the order size as typed, whole numbers for leverage and delay,
// finite decimals for the rest, the quiet period's minutes × 60 cut to whole
// seconds. Throws std::invalid_argument describing the first field that
// does not convert.
StrategyOverrides parse_strategy_fields(const StrategyFieldTexts& texts);

void store_strategy_overrides(AccountInfo& account, const StrategyOverrides& overrides);
void clear_strategy_overrides(AccountInfo& account);

}  // namespace campaign_desk::gui

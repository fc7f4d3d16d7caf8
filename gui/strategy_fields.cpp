#include "gui/strategy_fields.h"

#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk::gui {
namespace {

std::string decimal_field(const std::optional<double>& value) {
  return value && *value != 0 ? shortest_number_text(*value) : std::string();
}

std::string whole_field(const std::optional<std::int64_t>& value) {
  return value && *value != 0 ? std::to_string(*value) : std::string();
}

std::optional<std::int64_t> whole_of(std::size_t field, const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto value = parse_whole_number(text);
  if (!value) throw std::invalid_argument(fmt::format("{}: \"{}\" 不是整数", kStrategyFieldLabels[field], text));
  return value;
}

std::optional<double> decimal_of(std::size_t field, const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto value = parse_decimal(text);
  if (!value || !std::isfinite(*value))
    throw std::invalid_argument(fmt::format("{}: \"{}\" 不是数字", kStrategyFieldLabels[field], text));
  return value;
}

}  // namespace

StrategyFieldTexts strategy_field_texts(const AccountInfo& account) {
  const auto cooldown = account.strategy_close_cooldown;
  return {account.strategy_order_size.value_or(""),
          whole_field(account.strategy_leverage),
          decimal_field(account.strategy_bps_target),
          decimal_field(account.strategy_price_threshold),
          cooldown && *cooldown != 0 ? std::to_string(*cooldown / 60) : std::string(),
          whole_field(account.strategy_reorder_delay),
          decimal_field(account.strategy_volatility_threshold)};
}

StrategyOverrides parse_strategy_fields(const StrategyFieldTexts& typed) {
  StrategyFieldTexts texts;
  for (std::size_t i = 0; i < typed.size(); ++i) texts[i] = std::string(trim(typed[i]));
  StrategyOverrides overrides;
  if (!texts[0].empty()) overrides.order_size = texts[0];
  overrides.leverage = whole_of(1, texts[1]);
  overrides.bps_target = decimal_of(2, texts[2]);
  overrides.price_threshold = decimal_of(3, texts[3]);
  if (const auto minutes = decimal_of(4, texts[4])) {
    const double seconds = std::trunc(*minutes * 60);
    if (std::fabs(seconds) >= 9.0e18)
      throw std::invalid_argument(fmt::format("{}: \"{}\" 超出范围", kStrategyFieldLabels[4], texts[4]));
    overrides.close_cooldown = static_cast<std::int64_t>(seconds);
  }
  overrides.reorder_delay = whole_of(5, texts[5]);
  overrides.volatility_threshold = decimal_of(6, texts[6]);
  return overrides;
}

void store_strategy_overrides(AccountInfo& account, const StrategyOverrides& overrides) {
  account.strategy_order_size = overrides.order_size;
  account.strategy_leverage = overrides.leverage;
  account.strategy_bps_target = overrides.bps_target;
  account.strategy_price_threshold = overrides.price_threshold;
  account.strategy_close_cooldown = overrides.close_cooldown;
  account.strategy_reorder_delay = overrides.reorder_delay;
  account.strategy_volatility_threshold = overrides.volatility_threshold;
}

void clear_strategy_overrides(AccountInfo& account) { store_strategy_overrides(account, StrategyOverrides{}); }

}  // namespace campaign_desk::gui

#pragma once

#include <array>
#include <optional>
#include <string>

#include "accounts/account_info.h"
#include "common/json.h"

namespace campaign_desk {

// The keyword set handed to an account's grinder: a copy of the global
// settings in which every override the account holds (0 and the empty text
// included) replaces the value of its settings key, as the record holds it.
Json effective_settings(const Json& global_settings, const AccountInfo& account);

// The eight strategy options of the window's strategy tab, as numbers.
struct StrategyOptions {
  double bps_target = 5.0;
  double order_size = 0.005;
  double leverage = 10;
  double reorder_interval = 0;
  double price_threshold = 1.0;
  double close_cooldown_minutes = 5;
  double reorder_delay = 30;
  double volatility_threshold = 6.0;
};

// The global settings of the options, keys in order: bps_target, order_size
// (text with 4 decimals), leverage, reorder_interval, price_adjust_threshold,
// position_close_cooldown (minutes × 60), reorder_delay, volatility_threshold;
// whole numbers truncated toward zero. Throws std::invalid_argument, as for
// an option that is not a number, when a whole number falls outside the
// 64-bit signed range (1e19, inf, nan).
Json global_settings_from_options(const StrategyOptions& options);

// The eight keys of global_settings_from_options, in that order.
inline constexpr std::array<const char*, 8> kGlobalSettingsKeys = {
    "bps_target",    "order_size",          "leverage",       "reorder_interval", "price_adjust_threshold",
    "position_close_cooldown", "reorder_delay", "volatility_threshold"};

// The global settings kept in a settings block (the accounts file's
// "global_settings"): its values of the eight keys, in order, as they stand;
// nothing when the block is no object or lacks one of them.
std::optional<Json> global_settings_from_block(const Json& block);

}  // namespace campaign_desk

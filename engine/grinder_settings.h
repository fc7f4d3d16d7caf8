#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace campaign_desk {

// An order size as callers give it: decimal text or a number.
using OrderSizeValue = std::variant<std::string, double>;

// The settings keyword set of DualCampaignGrinder::update_settings. An absent
// keyword leaves that setting unchanged. Keywords are applied in the order of
// the members below.
struct GrinderSettings {
  std::optional<std::string> symbol;
  std::optional<OrderSizeValue> order_size;             // capped at 2.0, kept as shortest text
  std::optional<std::int64_t> leverage;                 // clamped to 1..100
  std::optional<double> bps_target;                     // clamped to 1.0..100.0
  std::optional<std::int64_t> reorder_interval;         // at least 10 seconds
  std::optional<double> price_adjust_threshold;         // stored unchanged
  std::optional<std::int64_t> position_close_cooldown;  // at least 0 seconds
  std::optional<std::int64_t> reorder_delay;            // at least 0 seconds
  std::optional<double> volatility_threshold;           // at least 0 bps
  std::optional<bool> post_only;                        // quotes sent "alo" instead of "gtc"
};

// The settings a grinder holds, after conversion and clamps.
struct GrinderSettingsValues {
  std::string symbol = "BTC-USD";
  std::string order_size = "0.005";
  int leverage = 10;
  double bps_target = 5.0;
  std::int64_t reorder_interval = 0;
  double price_adjust_threshold = 0.5;
  std::int64_t position_close_cooldown = 0;
  std::int64_t reorder_delay = 0;
  double volatility_threshold = 0;
  bool post_only = false;
};

// Keyword names, in the order they are applied.
inline constexpr std::array<std::string_view, 10> kSettingsKeywords = {
    "symbol",           "order_size",           "leverage",
    "bps_target",       "reorder_interval",     "price_adjust_threshold",
    "position_close_cooldown", "reorder_delay", "volatility_threshold",
    "post_only"};

// The stored text of an order size: parsed as a real, capped at 2.0, written
// as the shortest decimal ("0.0050" -> "0.005", "1" -> "1.0", "3" -> "2.0").
// Throws std::invalid_argument when the text is not a number.
std::string order_size_text(const OrderSizeValue& value);

// Throws std::invalid_argument naming the first key of `keywords` that is not
// a settings keyword (or when `keywords` is no object).
void check_settings_keywords(const Json& keywords);

// One keyword of a JSON keyword set as a settings set holding only it; null
// gives an empty set. Throws std::invalid_argument when the value has the
// wrong kind (a text where a number belongs, ...). The order size is only
// checked for its kind here; its text is parsed when it is applied.
GrinderSettings settings_keyword(std::string_view key, const Json& value);

}  // namespace campaign_desk

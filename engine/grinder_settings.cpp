#include "engine/grinder_settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "common/json_forms.h"
#include "common/number_text.h"

namespace campaign_desk {
namespace {

std::invalid_argument wrong_kind(std::string_view key, const Json& value) {
  return std::invalid_argument(fmt::format("{} must be a number, got {}", key, json_to_text(value)));
}

double number_of(std::string_view key, const Json& value) {
  if (!value.is_number()) throw wrong_kind(key, value);
  return value.get<double>();
}

// Whole-number settings also take reals, cut toward zero; values beyond the
// 64-bit range saturate (every clamp lies far inside it).
std::int64_t whole_of(std::string_view key, const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    return unsigned_value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(unsigned_value);
  }
  const double real = number_of(key, value);
  if (std::isnan(real)) throw wrong_kind(key, value);
  return static_cast<std::int64_t>(std::clamp(std::trunc(real), -9.0e18, 9.0e18));
}

}  // namespace

std::string order_size_text(const OrderSizeValue& value) {
  double size = 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    const auto parsed = parse_decimal(*text);
    if (!parsed) throw std::invalid_argument(fmt::format("order_size is not a number: {}", *text));
    size = *parsed;
  } else {
    size = std::get<double>(value);
  }
  return shortest_number_text(std::min(size, 2.0));
}

void check_settings_keywords(const Json& keywords) {
  if (!keywords.is_object()) throw std::invalid_argument("settings must be a keyword set");
  for (auto it = keywords.begin(); it != keywords.end(); ++it) {
    if (std::find(kSettingsKeywords.begin(), kSettingsKeywords.end(), it.key()) == kSettingsKeywords.end())
      throw std::invalid_argument(fmt::format("unexpected setting: {}", it.key()));
  }
}

GrinderSettings settings_keyword(std::string_view key, const Json& value) {
  GrinderSettings one;
  if (value.is_null()) return one;
  if (key == "symbol") {
    if (!value.is_string()) throw std::invalid_argument(fmt::format("symbol must be text, got {}", json_to_text(value)));
    one.symbol = value.get<std::string>();
  } else if (key == "order_size") {
    if (value.is_string())
      one.order_size = value.get<std::string>();
    else
      one.order_size = number_of(key, value);
  } else if (key == "leverage") {
    one.leverage = whole_of(key, value);
  } else if (key == "bps_target") {
    one.bps_target = number_of(key, value);
  } else if (key == "reorder_interval") {
    one.reorder_interval = whole_of(key, value);
  } else if (key == "price_adjust_threshold") {
    one.price_adjust_threshold = number_of(key, value);
  } else if (key == "position_close_cooldown") {
    one.position_close_cooldown = whole_of(key, value);
  } else if (key == "reorder_delay") {
    one.reorder_delay = whole_of(key, value);
  } else if (key == "volatility_threshold") {
    one.volatility_threshold = number_of(key, value);
  } else {
    throw std::invalid_argument(fmt::format("unexpected setting: {}", key));
  }
  return one;
}

}  // namespace campaign_desk

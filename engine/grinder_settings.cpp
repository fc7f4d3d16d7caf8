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

std::invalid_argument does_not_convert(std::string_view key, std::string_view kind) {
  return std::invalid_argument(fmt::format("{} does not convert to {}", key, kind));
}

double number_of(std::string_view key, const Json& value) {
  if (!value.is_number()) throw wrong_kind(key, value);
  const double real = value.get<double>();
  if (!std::isfinite(real)) throw does_not_convert(key, "a finite number");
  return real;
}

// Whole-number settings also take reals, cut toward zero; a value beyond the
// 64-bit signed range does not convert (it would wrap or saturate unseen).
std::int64_t whole_of(std::string_view key, const Json& value) {
  if (!value.is_number()) throw wrong_kind(key, value);
  if (const auto whole = whole_number_of(value)) return *whole;
  throw does_not_convert(key, "a whole number");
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
    if (!std::isfinite(size)) throw does_not_convert("order_size", "a finite number");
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
  } else if (key == "post_only") {
    // A switch; the lab's sweeps give it as 0 or 1.
    if (value.is_boolean())
      one.post_only = value.get<bool>();
    else if (value.is_number() && (value.get<double>() == 0 || value.get<double>() == 1))
      one.post_only = value.get<double>() == 1;
    else
      throw std::invalid_argument(fmt::format("post_only must be true or false, got {}", json_to_text(value)));
  } else {
    throw std::invalid_argument(fmt::format("unexpected setting: {}", key));
  }
  return one;
}

}  // namespace campaign_desk

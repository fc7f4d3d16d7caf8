#include "accounts/effective_settings.h"

#include <stdexcept>

#include <fmt/format.h>

#include "accounts/strategy_overrides.h"
#include "common/number_text.h"

namespace campaign_desk {
namespace {

// A whole-number option: refused like text that is not a number when the
// cut value lies outside the 64-bit range (1e19 s, inf), which no grinder
// could take.
Json truncated(double value) {
  if (const auto whole = whole_number_of_real(value)) return *whole;
  throw std::invalid_argument(fmt::format("expected floating-point number but got \"{}\"", shortest_number_text(value)));
}

}  // namespace

Json effective_settings(const Json& global_settings, const AccountInfo& account) {
  Json settings = global_settings.is_object() ? global_settings : Json::object();
  for (const auto& override_field : kStrategyOverrides)
    if (const auto value = override_field.get(account)) settings[std::string(override_field.settings_key)] = override_json(*value);
  return settings;
}

Json global_settings_from_options(const StrategyOptions& options) {
  Json settings = Json::object();
  settings["bps_target"] = options.bps_target;
  settings["order_size"] = fmt::format("{:.4f}", options.order_size);
  settings["leverage"] = truncated(options.leverage);
  settings["reorder_interval"] = truncated(options.reorder_interval);
  settings["price_adjust_threshold"] = options.price_threshold;
  settings["position_close_cooldown"] = truncated(options.close_cooldown_minutes * 60);
  settings["reorder_delay"] = truncated(options.reorder_delay);
  settings["volatility_threshold"] = options.volatility_threshold;
  return settings;
}

std::optional<Json> global_settings_from_block(const Json& block) {
  if (!block.is_object()) return std::nullopt;
  Json settings = Json::object();
  for (const char* key : kGlobalSettingsKeys) {
    const auto it = block.find(key);
    if (it == block.end()) return std::nullopt;
    settings[key] = *it;
  }
  return settings;
}

}  // namespace campaign_desk

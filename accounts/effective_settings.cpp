/*
 * Lays one account's overrides over the global settings, once for the typed struct and once for a
 * JSON object. Both walk kStrategyOverrides, so its rows decide what an account can override.
 * global_settings_from_block picks the tab's keys out of a stored settings block.
 */
#include "accounts/effective_settings.h"

#include <stdexcept>
#include <type_traits>

#include "accounts/strategy_overrides.h"

namespace campaign_desk {

GrinderSettings effective_settings(const GrinderSettings& global_settings, const AccountInfo& account) {
  GrinderSettings settings = global_settings;
  for (const auto& override_field : kStrategyOverrides) {
    const auto value = override_field.get(account);
    if (!value) continue;
    // The outer visit finds the type of the setting's member, the inner one the type of the value
    // held. Every pairing is compiled, including those that do not fit, so a table row that joins
    // two unlike types shows up only at run time, as the logic_error.
    std::visit(
        [&](const auto& members) {
          auto& given = settings.*members.given;
          using Given = typename std::decay_t<decltype(given)>::value_type;
          std::visit(
              [&](const auto& held) {
                using Held = std::decay_t<decltype(held)>;
                // The value as the record holds it: an order size's text stays text.
                if constexpr (std::is_same_v<Given, Held> ||
                              (std::is_same_v<Given, OrderSizeValue> && std::is_same_v<Held, std::string>))
                  given = held;
                else
                  throw std::logic_error(std::string(override_field.name) + ": a value of another kind");
              },
              *value);
        },
        override_field.setting().members);
  }
  return settings;
}

Json effective_settings(const Json& global_settings, const AccountInfo& account) {
  // Anything but an object counts as empty: null with one override held gives an object of that
  // one key.
  Json settings = global_settings.is_object() ? global_settings : Json::object();
  for (const auto& override_field : kStrategyOverrides)
    if (const auto value = override_field.get(account)) settings[std::string(override_field.settings_key)] = override_json(*value);
  return settings;
}

std::optional<Json> global_settings_from_block(const Json& block) {
  if (!block.is_object()) return std::nullopt;
  Json settings = Json::object();
  for (const StrategySetting* setting : kTabSettings) {
    const auto it = block.find(setting->key);
    if (it == block.end() && setting->optional_in_block) continue;  // newer than the block: off
    // One missing required key rejects the whole block, so callers never get a partial set.
    if (it == block.end()) return std::nullopt;
    settings[std::string(setting->key)] = *it;
  }
  return settings;
}

}  // namespace campaign_desk

/*
 * Merges a settings block, or the built-in defaults, with optional overrides and checks the merged
 * result key by key. An object from read_settings_file can serve as those overrides. Override keys
 * are screened before the merge and values only after it, so the checks see what the grinder would
 * be given. Problems found on the way are reported as SettingsError.
 */
#include "app/headless_settings.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "accounts/effective_settings.h"
#include "accounts/strategy_ranges.h"
#include "common/json_forms.h"
#include "common/number_text.h"
#include "engine/grinder_settings.h"

namespace campaign_desk::app {
namespace {

bool is_strategy_key(const std::string& key) {
  const StrategySetting* setting = strategy_setting(key);
  // A known setting whose tab is unset is refused as an override, just like an unknown name.
  return setting && setting->tab;
}

std::vector<std::string_view> strategy_keys() {
  std::vector<std::string_view> keys;
  for (const StrategySetting* setting : kTabSettings) keys.push_back(setting->key);
  return keys;
}

// A value the grinder would take, and within the range the strategy tab
// offers (the grinder's own clamps would quietly change many of them).
void check_value(const std::string& key, const Json& value) {
  if (value.is_null()) throw SettingsError(fmt::format("setting {} has no value", key));
  GrinderSettings one;
  try {
    one = settings_keyword(key, value);
    if (one.order_size) order_size_text(*one.order_size);
  } catch (const std::invalid_argument& error) {
    throw SettingsError(error.what());
  }
  // The lookup result is dereferenced, so key must be one strategy_setting knows.
  if (const auto number = setting_number(one, *strategy_setting(key)))
    if (const auto problem = strategy_range_problem(key, *number)) throw SettingsError(*problem);
}

}  // namespace

Json headless_global_settings(const Json& settings_block, const std::optional<Json>& overrides) {
  Json settings = global_settings_from_block(settings_block).value_or(settings_json(default_global_settings()));
  if (overrides) {
    if (!overrides->is_object()) throw SettingsError("settings must be a JSON object");
    for (auto it = overrides->begin(); it != overrides->end(); ++it) {
      if (!is_strategy_key(it.key()))
        throw SettingsError(fmt::format("unknown setting: {} (known: {})", it.key(), fmt::join(strategy_keys(), ", ")));
      settings[it.key()] = it.value();
    }
  }
  // Runs over the block's or default values too. A bad value in the block does no harm if an
  // override has replaced it.
  for (auto it = settings.begin(); it != settings.end(); ++it) check_value(it.key(), it.value());
  return settings;
}

Json read_settings_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SettingsError(fmt::format("cannot read the settings file {}", path.string()));
  std::ostringstream text;
  // An empty file sets failbit on text, which is not tested; str() is then empty and the parser
  // judges it.
  text << in.rdbuf();
  Json parsed;
  try {
    parsed = LocatedJson::parse(text.str()).value;
  } catch (const JsonTextError& error) {
    throw SettingsError(fmt::format("{} is not JSON: {}", path.string(), error.what()));
  }
  // An array or a bare number parses as JSON and is refused here, where the path is still known
  // for the message.
  if (!parsed.is_object()) throw SettingsError(fmt::format("{}: settings must be a JSON object", path.string()));
  return parsed;
}

}  // namespace campaign_desk::app

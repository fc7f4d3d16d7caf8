#include "app/headless_settings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "accounts/effective_settings.h"
#include "common/json_forms.h"
#include "engine/grinder_settings.h"

namespace campaign_desk::app {
namespace {

bool is_strategy_key(const std::string& key) {
  return std::any_of(kGlobalSettingsKeys.begin(), kGlobalSettingsKeys.end(),
                     [&](const char* known) { return key == known; });
}

void check_value(const std::string& key, const Json& value) {
  if (value.is_null()) throw SettingsError(fmt::format("setting {} has no value", key));
  try {
    const GrinderSettings one = settings_keyword(key, value);
    if (one.order_size) order_size_text(*one.order_size);
  } catch (const std::invalid_argument& error) {
    throw SettingsError(error.what());
  }
}

}  // namespace

Json headless_global_settings(const Json& settings_block, const std::optional<Json>& overrides) {
  Json settings = global_settings_from_block(settings_block).value_or(global_settings_from_options(StrategyOptions{}));
  if (overrides) {
    if (!overrides->is_object()) throw SettingsError("settings must be a JSON object");
    for (auto it = overrides->begin(); it != overrides->end(); ++it) {
      if (!is_strategy_key(it.key()))
        throw SettingsError(fmt::format("unknown setting: {} (known: {})", it.key(), fmt::join(kGlobalSettingsKeys, ", ")));
      settings[it.key()] = it.value();
    }
  }
  for (auto it = settings.begin(); it != settings.end(); ++it) check_value(it.key(), it.value());
  return settings;
}

Json read_settings_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SettingsError(fmt::format("cannot read the settings file {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  try {
    Json parsed = Json::parse(text.str());
    if (!parsed.is_object()) throw SettingsError(fmt::format("{}: settings must be a JSON object", path.string()));
    return parsed;
  } catch (const Json::parse_error& error) {
    throw SettingsError(fmt::format("{} is not JSON: {}", path.string(), error.what()));
  }
}

}  // namespace campaign_desk::app

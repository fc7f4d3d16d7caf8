#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/json.h"

namespace campaign_desk::app {

// A settings file or settings block that cannot be used; the text says why.
class SettingsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The global settings of a headless run: the accounts file's settings block
// when it holds the eight strategy keys, else the strategy tab's defaults;
// then every key of `overrides` (a JSON object of strategy keys) laid over
// them. Every value is checked as the grinder will take it and must lie in
// the range the strategy tab offers (kStrategyRanges). Throws SettingsError
// naming the key at fault.
Json headless_global_settings(const Json& settings_block, const std::optional<Json>& overrides);

// A settings file: a JSON object, nested no deeper than local JSON may be.
// Throws SettingsError when it cannot be read or is not one.
Json read_settings_file(const std::filesystem::path& path);

}  // namespace campaign_desk::app

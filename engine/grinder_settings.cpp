/*
 * Converts grinder settings between JSON keywords, the rows of the settings tab and the values a
 * grinder runs on. The setting tables drive this: an entry holds a key, a clamp and a variant of
 * member pointers, and std::visit picks the branch for that setting's type. Input first fills a
 * GrinderSettings, where an empty member means "not given". apply_settings then clamps the given
 * members into GrinderSettingsValues and leaves the rest as they were, so a value out of range
 * passes the first step and is cut in the second. Input of the wrong kind throws
 * std::invalid_argument.
 */
#include "engine/grinder_settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "common/json_forms.h"
#include "common/number_text.h"

namespace campaign_desk {
namespace {

// Row numbers, not the pointers of kTabSettings: GCC with the sanitizers
// does not take a pointer comparison as a constant expression.
static_assert(
    [] {
      std::array<bool, kTabOptionCount> seen{};
      for (const auto& setting : kStrategySettings) {
        if (!setting.tab) continue;
        const int row = setting.tab->row;
        // Fails the build on a negative row, a row past the end and a row that two settings share.
        if (row < 0 || static_cast<std::size_t>(row) >= seen.size() || seen[static_cast<std::size_t>(row)]) return false;
        seen[static_cast<std::size_t>(row)] = true;
      }
      return true;
    }(),
    "the tab's rows are numbered 0, 1, 2, ... without a gap");

// Returned, not thrown, so the throw stands at the place of the check and the compiler sees that
// the path ends there.
std::invalid_argument wrong_kind(std::string_view key, const Json& value) {
  return std::invalid_argument(fmt::format("{} must be a number, got {}", key, json_to_text(value)));
}

std::invalid_argument does_not_convert(std::string_view key, std::string_view kind) {
  return std::invalid_argument(fmt::format("{} does not convert to {}", key, kind));
}

double number_of(std::string_view key, const Json& value) {
  if (!value.is_number()) throw wrong_kind(key, value);
  const double real = value.get<double>();
  // NaN has to be stopped here: the std::max and std::min in clamped would hand it on unchanged,
  // as every comparison with it is false.
  if (!std::isfinite(real)) throw does_not_convert(key, "a finite number");
  return real;
}

// Whole-number settings also take reals, cut toward zero; a value beyond the
// 64-bit signed range does not convert (it would wrap or saturate unseen).
std::int64_t whole_of(std::string_view key, const Json& value) {
  if (!value.is_number()) throw wrong_kind(key, value);
  // By the cut toward zero, 3.9 becomes 3 and -3.9 becomes -3.
  if (const auto whole = whole_number_of(value)) return *whole;
  throw does_not_convert(key, "a whole number");
}

// A tab value that must become a whole number: refused like text that is not
// a number when the cut value lies outside the 64-bit range (1e19 s, inf),
// which no grinder could take.
std::int64_t truncated(double value) {
  if (const auto whole = whole_number_of_real(value)) return *whole;
  throw std::invalid_argument(fmt::format("expected floating-point number but got \"{}\"", shortest_number_text(value)));
}

// The clamp of a whole number, in whole numbers (a double loses the last
// digits of 2^63 - 1).
std::int64_t clamped(std::int64_t value, const SettingClamp& clamp) {
  // An infinite bound means no limit on that end. It is skipped because casting infinity to an
  // integer is undefined.
  if (std::isfinite(clamp.low)) value = std::max(value, static_cast<std::int64_t>(clamp.low));
  if (std::isfinite(clamp.high)) value = std::min(value, static_cast<std::int64_t>(clamp.high));
  return value;
}

double clamped(double value, const SettingClamp& clamp) { return std::min(std::max(value, clamp.low), clamp.high); }

template <typename Given, typename Held>
void apply_one(const SettingMembers<Given, Held>& members, const SettingClamp& clamp, const GrinderSettings& settings,
               GrinderSettingsValues& values) {
  const auto& given = settings.*members.given;
  // A setting that was not given keeps the value already held, which is what makes a partial
  // update possible.
  if (!given) return;
  if constexpr (std::is_same_v<Given, OrderSizeValue>) {
    values.*members.held = order_size_text(*given);  // the cap of 2.0 is its own
  } else if constexpr (std::is_same_v<Given, std::string> || std::is_same_v<Given, bool>) {
    values.*members.held = *given;
  } else {
    // The cast follows the clamp, so a held type narrower than the given one receives a number
    // already cut to the setting's limits.
    values.*members.held = static_cast<Held>(clamped(*given, clamp));
  }
}

// A JSON value into the setting's member of `settings`.
template <typename Given, typename Held>
void put_json(const SettingMembers<Given, Held>& members, std::string_view key, const Json& value,
              GrinderSettings& settings) {
  auto& given = settings.*members.given;
  if constexpr (std::is_same_v<Given, std::string>) {
    if (!value.is_string()) throw std::invalid_argument(fmt::format("{} must be text, got {}", key, json_to_text(value)));
    given = value.get<std::string>();
  } else if constexpr (std::is_same_v<Given, OrderSizeValue>) {
    // Text is kept as it came and not parsed here; text that is no number is found only when
    // order_size_text reads it.
    if (value.is_string())
      given = value.get<std::string>();
    else
      given = number_of(key, value);
  } else if constexpr (std::is_same_v<Given, std::int64_t>) {
    given = whole_of(key, value);
  } else if constexpr (std::is_same_v<Given, bool>) {
    // Besides true and false, the numbers 0 and 1 are taken. Any other number, such as 2, and text
    // such as "true" are turned down.
    if (value.is_boolean())
      given = value.get<bool>();
    else if (value.is_number() && (value.get<double>() == 0 || value.get<double>() == 1))
      given = value.get<double>() == 1;
    else
      throw std::invalid_argument(fmt::format("{} must be true or false, got {}", key, json_to_text(value)));
  } else {
    given = number_of(key, value);
  }
}

}  // namespace

std::string order_size_text(const OrderSizeValue& value) {
  double size = 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // Text and number end in the same form: both become a double, are capped and are written out
    // again, so the held text need not match the text given.
    const auto parsed = parse_decimal(*text);
    if (!parsed) throw std::invalid_argument(fmt::format("order_size is not a number: {}", *text));
    size = *parsed;
  } else {
    size = std::get<double>(value);
    if (!std::isfinite(size)) throw does_not_convert("order_size", "a finite number");
  }
  // Only the upper limit is applied: a size of 5 is held as 2, while a small or negative one
  // passes unchanged.
  return shortest_number_text(std::min(size, strategy_setting("order_size")->clamp.high));
}

// An order_size that does not parse throws partway, when entries earlier in the table have already
// been written to values.
void apply_settings(const GrinderSettings& settings, GrinderSettingsValues& values) {
  for (const auto& setting : kStrategySettings)
    std::visit([&](const auto& members) { apply_one(members, setting.clamp, settings, values); }, setting.members);
}

void check_settings_keywords(const Json& keywords) {
  if (!keywords.is_object()) throw std::invalid_argument("settings must be a keyword set");
  // Keys are checked before settings_from_json converts a value, so a misspelt key is reported
  // even when a value is bad too.
  for (auto it = keywords.begin(); it != keywords.end(); ++it) {
    if (!strategy_setting(it.key())) throw std::invalid_argument(fmt::format("unexpected setting: {}", it.key()));
  }
}

GrinderSettings settings_keyword(std::string_view key, const Json& value) {
  const StrategySetting* setting = strategy_setting(key);
  if (!setting) throw std::invalid_argument(fmt::format("unexpected setting: {}", key));
  GrinderSettings one;
  // Null for a known key means "not given": the result has no member set. An unknown key has
  // thrown by now, null or not.
  if (value.is_null()) return one;
  std::visit([&](const auto& members) { put_json(members, key, value, one); }, setting->members);
  return one;
}

GrinderSettings settings_from_json(const Json& keywords) {
  check_settings_keywords(keywords);
  GrinderSettings settings;
  // Goes by the table and not by the order of the keywords, so with several bad values the one
  // earliest in the table is reported.
  for (const auto& setting : kStrategySettings) {
    const auto it = keywords.find(setting.key);
    if (it == keywords.end() || it->is_null()) continue;
    std::visit([&](const auto& members) { put_json(members, setting.key, *it, settings); }, setting.members);
  }
  return settings;
}

Json settings_json(const GrinderSettings& settings) {
  Json json = Json::object();
  const auto put = [&](const StrategySetting& setting) {
    std::visit(
        [&](const auto& members) {
          const auto& given = settings.*members.given;
          // Settings not given are left out instead of written as null, so reading the result back
          // leaves them not given.
          if (!given) return;
          // An order size is a variant of text and number; the visit writes whichever it holds,
          // without turning one into the other.
          if constexpr (std::is_same_v<std::decay_t<decltype(*given)>, OrderSizeValue>)
            json[std::string(setting.key)] = std::visit([](const auto& size) { return Json(size); }, *given);
          else
            json[std::string(setting.key)] = *given;
        },
        setting.members);
  };
  // The tab's settings go in first, by row, and then those without a row.
  for (const auto* setting : kTabSettings) put(*setting);
  for (const auto& setting : kStrategySettings)
    if (!setting.tab) put(setting);
  return json;
}

bool holds_setting(const GrinderSettings& settings, const StrategySetting& setting) {
  return std::visit([&](const auto& members) { return (settings.*members.given).has_value(); }, setting.members);
}

// Nothing is returned for a setting not given, for a text setting and for an order size whose text
// does not parse. A bool counts as 1 or 0, and no clamp is applied.
std::optional<double> setting_number(const GrinderSettings& settings, const StrategySetting& setting) {
  return std::visit(
      [&](const auto& members) -> std::optional<double> {
        const auto& given = settings.*members.given;
        if (!given) return std::nullopt;
        using Given = std::decay_t<decltype(*given)>;
        if constexpr (std::is_same_v<Given, std::string>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<Given, OrderSizeValue>) {
          if (const auto* text = std::get_if<std::string>(&*given)) return parse_decimal(*text);
          return std::get<double>(*given);
        } else {
          return static_cast<double>(*given);
        }
      },
      setting.members);
}

GrinderSettings settings_from_tab_values(const TabValues& values) {
  GrinderSettings settings;
  for (std::size_t row = 0; row < kTabSettings.size(); ++row) {
    const StrategySetting& setting = *kTabSettings[row];
    // From the tab's unit to the setting's own: with 60 settings_per_unit, a 5 in the tab becomes
    // 300.
    const double value = values[row] * setting.tab->settings_per_unit;
    std::visit(
        [&](const auto& members) {
          auto& given = settings.*members.given;
          using Given = typename std::decay_t<decltype(given)>::value_type;
          // The order size becomes text with four decimals, so 0.01234 is given as "0.0123". Whole
          // numbers are cut toward zero after the unit change, so 1.5 at 60 per unit gives 90, not
          // 60.
          if constexpr (std::is_same_v<Given, OrderSizeValue>)
            given = fmt::format("{:.4f}", value);
          else if constexpr (std::is_same_v<Given, std::int64_t>)
            given = truncated(value);
          else if constexpr (std::is_same_v<Given, bool>)
            given = value != 0;
          else if constexpr (std::is_same_v<Given, double>)
            given = value;
          else
            throw std::logic_error(fmt::format("the tab cannot offer {}", setting.key));
        },
        setting.members);
  }
  return settings;
}

TabValues default_tab_values() {
  TabValues values{};
  for (std::size_t row = 0; row < kTabSettings.size(); ++row) values[row] = kTabSettings[row]->tab->default_value;
  return values;
}

// The defaults take the same path as values from the tab, so they get the same unit change,
// rounding and text form.
GrinderSettings default_global_settings() { return settings_from_tab_values(default_tab_values()); }

}  // namespace campaign_desk

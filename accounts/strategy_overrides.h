#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "accounts/account_info.h"
#include "accounts/strategy_ranges.h"
#include "common/json.h"

namespace campaign_desk {

// What an override holds; the order of OverrideValue's alternatives.
enum class OverrideKind {
  decimal_text,    // a size kept as the text typed ("0.010" stays "0.010")
  whole_number,    // 64-bit signed
  decimal_number,  // a finite double
};
using OverrideValue = std::variant<std::string, std::int64_t, double>;

// The AccountInfo member that holds an override; its type gives the kind.
using OverrideMember = std::variant<std::optional<std::string> AccountInfo::*, std::optional<std::int64_t> AccountInfo::*,
                                    std::optional<double> AccountInfo::*>;

// One per-account strategy override: where the record, the accounts file
// and the grinder's settings keep it, and how people see it.
struct StrategyOverride {
  std::string_view name;          // "close_cooldown"; `accounts set --close-cooldown`
  std::string_view file_key;      // the accounts-file member, "strategy_close_cooldown"
  std::string_view settings_key;  // the global setting it replaces, whose range it keeps to
  OverrideMember member;
  const char* dialog_label;          // the strategy dialog's caption, "平仓静默期 (分钟)"
  std::string_view summary_caption;  // in the strategy summary, "静默期"
  std::string_view summary_unit;     // after the number there, "分钟"
  std::string_view description;      // of the `accounts set` option, which takes the stored unit

  constexpr OverrideKind kind() const { return static_cast<OverrideKind>(member.index()); }
  constexpr const StrategySetting& setting() const { return *strategy_setting(settings_key); }
  const StrategyRange& range() const;
  // Stored value = shown value × this: the dialog and the summary show the
  // quiet period in minutes, as the strategy tab sets it; it is stored in
  // seconds, as the grinder takes it.
  double stored_per_shown() const { return range().settings_per_unit; }

  std::optional<OverrideValue> get(const AccountInfo& account) const;
  // Throws std::logic_error when the value is not of the override's kind.
  void set(AccountInfo& account, const std::optional<OverrideValue>& value) const;
  // Present and true: a non-empty text, a number other than zero.
  bool counts(const AccountInfo& account) const;
  // The value as the dialog and the summary show it: "" when it does not
  // count; whole numbers in the shown unit cut toward zero, decimals in
  // their shortest text.
  std::string shown_text(const AccountInfo& account) const;
};

// Where AccountInfo keeps the override of each setting that has one, in the
// order of kOverrideSettings.
inline constexpr std::array<OverrideMember, kOverrideCount> kOverrideMembers = {
    &AccountInfo::strategy_order_size,      &AccountInfo::strategy_leverage,
    &AccountInfo::strategy_bps_target,      &AccountInfo::strategy_price_threshold,
    &AccountInfo::strategy_close_cooldown,  &AccountInfo::strategy_reorder_delay,
    &AccountInfo::strategy_volatility_threshold,
};

// The overrides, in the order of the accounts file's members (and of the
// dialog's rows, the summary and the `accounts set` options), as
// kStrategySettings describes them.
inline constexpr std::array<StrategyOverride, kOverrideCount> kStrategyOverrides = [] {
  std::array<StrategyOverride, kOverrideCount> overrides{};
  for (std::size_t i = 0; i < kOverrideCount; ++i) {
    const StrategySetting& setting = *kOverrideSettings[i];
    const AccountOverride& texts = *setting.account_override;
    overrides[i] = {texts.name,           texts.file_key,        setting.key,         kOverrideMembers[i],
                    texts.dialog_label,   texts.summary_caption, texts.summary_unit,  texts.description};
  }
  return overrides;
}();

// The override of an accounts-file member; null for any other name.
const StrategyOverride* strategy_override_of_file_key(std::string_view file_key);

// A value as JSON: the text, the whole number or the decimal as it is.
Json override_json(const OverrideValue& value);

// An accounts-file value as an override of the kind (file_value_as_text,
// _whole or _decimal); throws std::invalid_argument as they do.
OverrideValue file_value_as(OverrideKind kind, const Json& value);

// The unit of typed text: the dialog's (shown) or the record's (stored).
enum class TypedUnit { shown, stored };

// Why typed text does not convert.
enum class TypedProblem { none, not_whole, not_number, out_of_range };

struct TypedOverride {
  std::optional<OverrideValue> value;  // set when problem is none
  TypedProblem problem = TypedProblem::none;
};

// Text a person typed for an override (without blanks around it, not
// empty), one reading per kind: decimal text is kept as typed; a whole
// number in the stored unit is an optionally signed integer; a whole number
// in a larger shown unit (the quiet period's minutes) is a decimal, scaled
// and cut toward zero, refused as out of range beyond 64 bits; a decimal
// number is a finite decimal, scaled.
TypedOverride parse_typed_override(const StrategyOverride& override_field, std::string_view text, TypedUnit unit);

// A value as a number, for range checks: decimal text read as a decimal
// (nothing when it reads as none).
std::optional<double> override_number(const OverrideValue& value);

}  // namespace campaign_desk

/*
 * Reads, writes, parses and shows the per-account strategy overrides, all through the entries of
 * kStrategyOverrides. Typed text becomes an OverrideValue in the stored unit through
 * parse_typed_override, `set` puts such a value in the account, and shown_text turns it back into
 * the shown unit. The member pointer in each entry selects the type, so one visitor body serves
 * text, whole numbers and decimals. Bad typing comes back as a TypedProblem, while a value of the
 * wrong kind is a programming error and throws.
 */
#include "accounts/strategy_overrides.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "common/number_text.h"

namespace campaign_desk {
namespace {

// Text is tested only for being empty, so the text "0" counts while the number 0 does not.
template <typename T>
bool counts_as_true(const std::optional<T>& value) {
  if constexpr (std::is_same_v<T, std::string>)
    return value && !value->empty();
  else
    return value && *value != 0;
}

// Each override holds the kind of its setting.
static_assert(
    [] {
      // Evaluated while compiling: an entry whose member type does not fit its setting stops the
      // build, before `set` or a parser could meet the mismatch.
      for (const auto& override_field : kStrategyOverrides) {
        const SettingKind kind = override_field.setting().kind;
        const SettingKind held = override_field.kind() == OverrideKind::decimal_text   ? SettingKind::size_text
                                 : override_field.kind() == OverrideKind::whole_number ? SettingKind::whole_number
                                                                                       : SettingKind::decimal_number;
        if (kind != held) return false;
      }
      return true;
    }(),
    "an override's member holds its setting's kind");

TypedOverride refused(TypedProblem problem) { return TypedOverride{std::nullopt, problem}; }

TypedOverride typed_whole(std::string_view text, double stored_per_shown) {
  // At scale 1 the text is read directly as an integer, so "2.5" is refused as not_whole, and
  // large values do not pass through a double, which is exact only up to 2^53.
  if (stored_per_shown == 1) {
    const auto whole = parse_whole_number(text);
    return whole ? TypedOverride{*whole} : refused(TypedProblem::not_whole);
  }
  // A larger unit than the stored one takes fractions: 2.5 minutes are 150 seconds.
  const auto shown = parse_decimal(text);
  if (!shown) return refused(TypedProblem::not_number);
  // The fraction left after scaling is cut: 1.01 minutes × 60 is 60.6, stored as 60 seconds.
  const auto stored = whole_number_of_real(*shown * stored_per_shown);
  return stored ? TypedOverride{*stored} : refused(TypedProblem::out_of_range);
}

TypedOverride typed_decimal(std::string_view text, double stored_per_shown) {
  const auto shown = parse_decimal(text);
  if (!shown) return refused(TypedProblem::not_number);
  const double stored = *shown * stored_per_shown;
  // A finite number can still overflow to infinity when scaled, so the product is tested, not the
  // number typed.
  return std::isfinite(stored) ? TypedOverride{stored} : refused(TypedProblem::out_of_range);
}

}  // namespace

const StrategyRange& StrategyOverride::range() const {
  const StrategyRange* found = strategy_range(settings_key);
  // stored_per_shown comes through here too, so an entry without a range also makes shown numbers
  // and parsing in the shown unit throw.
  if (!found) throw std::logic_error(fmt::format("no strategy range for {}", settings_key));
  return *found;
}

std::optional<OverrideValue> StrategyOverride::get(const AccountInfo& account) const {
  return std::visit(
      [&](auto held) -> std::optional<OverrideValue> {
        const auto& value = account.*held;
        if (!value) return std::nullopt;
        return OverrideValue(*value);
      },
      member);
}

void StrategyOverride::set(AccountInfo& account, const std::optional<OverrideValue>& value) const {
  std::visit(
      [&](auto held) {
        auto& field = account.*held;
        using Held = typename std::remove_reference_t<decltype(field)>::value_type;
        // No value clears the override whatever its kind, so this test comes before the type is
        // compared.
        if (!value) {
          field.reset();
        } else if (const auto* typed = std::get_if<Held>(&*value)) {
          // The alternative must match exactly, with no conversion between numbers: a std::int64_t
          // 5 given to a decimal override throws, and the field keeps its old value.
          field = *typed;
        } else {
          throw std::logic_error(fmt::format("{}: a value of another kind", name));
        }
      },
      member);
}

bool StrategyOverride::counts(const AccountInfo& account) const {
  return std::visit([&](auto held) { return counts_as_true(account.*held); }, member);
}

std::string StrategyOverride::shown_text(const AccountInfo& account) const {
  // This also guards the dereference below, since an override that counts is present.
  if (!counts(account)) return "";
  const OverrideValue value = *get(account);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  // Integer division cuts the rest: 150 seconds at 60 per minute show as "2", and 30 seconds show
  // as "0" although the override counts. The scale must be at least 1 here, because a smaller one
  // would be cut to a divisor of 0.
  if (const auto* whole = std::get_if<std::int64_t>(&value))
    return std::to_string(*whole / static_cast<std::int64_t>(stored_per_shown()));
  return shortest_number_text(std::get<double>(value) / stored_per_shown());
}

// The pointer refers into the constant table, so it stays valid for the whole run and is not to be
// freed.
const StrategyOverride* strategy_override_of_file_key(std::string_view file_key) {
  for (const auto& override_field : kStrategyOverrides)
    if (override_field.file_key == file_key) return &override_field;
  return nullptr;
}

Json override_json(const OverrideValue& value) {
  return std::visit([](const auto& held) { return Json(held); }, value);
}

OverrideValue file_value_as(OverrideKind kind, const Json& value) {
  switch (kind) {
    case OverrideKind::decimal_text: return file_value_as_text(value);
    case OverrideKind::whole_number: return file_value_as_whole(value);
    case OverrideKind::decimal_number: break;
  }
  return file_value_as_decimal(value);
}

TypedOverride parse_typed_override(const StrategyOverride& override_field, std::string_view text, TypedUnit unit) {
  // Text in the stored unit takes scale 1 without looking up the range. Decimal text ignores the
  // scale altogether.
  const double scale = unit == TypedUnit::shown ? override_field.stored_per_shown() : 1.0;
  switch (override_field.kind()) {
    case OverrideKind::decimal_text: return TypedOverride{std::string(text)};
    case OverrideKind::whole_number: return typed_whole(text, scale);
    case OverrideKind::decimal_number: break;
  }
  // The result has been converted but not held to the setting's range; override_number gives the
  // number for that check.
  return typed_decimal(text, scale);
}

std::optional<double> override_number(const OverrideValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return parse_decimal(*text);
  // Whole numbers beyond 2^53 may be rounded here, so the result is for comparing with bounds, not
  // for storing.
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  return std::get<double>(value);
}

}  // namespace campaign_desk

/*
 * Converts an account's strategy overrides between the record, the dialog's texts and a typed
 * struct in between. Texts are parsed field by field into StrategyOverrides, which is then stored
 * into the account as a whole; clearing stores an empty one. All of it runs on one index shared by
 * kStrategyOverrides, the labels, the texts and the member table below, so those must keep the
 * same order.
 */
#include "gui/strategy_fields.h"

#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "common/text.h"

namespace campaign_desk::gui {
namespace {

// StrategyOverrides' members, in the order of kStrategyOverrides.
using OverridesMember =
    std::variant<std::optional<std::string> StrategyOverrides::*, std::optional<std::int64_t> StrategyOverrides::*,
                 std::optional<double> StrategyOverrides::*>;
// The order is kept by hand: the check below compares kinds only, so swapping two decimals such as
// bps_target and price_threshold would still compile and store each under the other's name.
constexpr std::array<OverridesMember, kStrategyFieldCount> kOverridesMembers = {
    &StrategyOverrides::order_size,      &StrategyOverrides::leverage,      &StrategyOverrides::bps_target,
    &StrategyOverrides::price_threshold, &StrategyOverrides::close_cooldown, &StrategyOverrides::reorder_delay,
    &StrategyOverrides::volatility_threshold};
// Without this match, std::get in put would throw at run time for a field whose parsed value is of
// another kind.
static_assert(
    [] {
      for (std::size_t i = 0; i < kStrategyFieldCount; ++i)
        if (kOverridesMembers[i].index() != kStrategyOverrides[i].member.index()) return false;
      return true;
    }(),
    "each member holds its override's kind");

std::optional<OverrideValue> value_in(const StrategyOverrides& overrides, std::size_t field) {
  return std::visit(
      [&](auto member) -> std::optional<OverrideValue> {
        const auto& value = overrides.*member;
        if (!value) return std::nullopt;
        return OverrideValue(*value);
      },
      kOverridesMembers[field]);
}

// Sets a member from a value of its own kind (parse_typed_override gives
// each field its own kind).
void put(StrategyOverrides& overrides, std::size_t field, const OverrideValue& value) {
  std::visit(
      [&](auto member) {
        auto& held = overrides.*member;
        held = std::get<typename std::remove_reference_t<decltype(held)>::value_type>(value);
      },
      kOverridesMembers[field]);
}

std::string problem_text(TypedProblem problem) {
  switch (problem) {
    case TypedProblem::not_whole: return "不是整数";
    case TypedProblem::out_of_range: return "超出范围";
    default: return "不是数字";
  }
}

}  // namespace

StrategyFieldTexts strategy_field_texts(const AccountInfo& account) {
  StrategyFieldTexts texts;
  for (std::size_t i = 0; i < kStrategyFieldCount; ++i) texts[i] = kStrategyOverrides[i].shown_text(account);
  return texts;
}

StrategyOverrides parse_strategy_fields(const StrategyFieldTexts& typed) {
  StrategyOverrides overrides;
  for (std::size_t i = 0; i < kStrategyFieldCount; ++i) {
    const std::string_view text = trim(typed[i]);
    if (text.empty()) continue;
    // The text is read in the unit the dialog shows, so a quiet period typed as 5 comes back as
    // 300 seconds.
    const TypedOverride parsed = parse_typed_override(kStrategyOverrides[i], text, TypedUnit::shown);
    if (!parsed.value)
      throw std::invalid_argument(
          fmt::format("{}: \"{}\" {}", kStrategyFieldLabels[i], text, problem_text(parsed.problem)));
    put(overrides, i, *parsed.value);
  }
  return overrides;
}

void store_strategy_overrides(AccountInfo& account, const StrategyOverrides& overrides) {
  // Absent fields are passed on as nullopt rather than skipped, so a field the user emptied loses
  // its old override.
  for (std::size_t i = 0; i < kStrategyFieldCount; ++i) kStrategyOverrides[i].set(account, value_in(overrides, i));
}

void clear_strategy_overrides(AccountInfo& account) { store_strategy_overrides(account, StrategyOverrides{}); }

}  // namespace campaign_desk::gui

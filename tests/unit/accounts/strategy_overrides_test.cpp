// The table of per-account strategy overrides: each row reaches the same
// member from the file, the record and the grinder's settings, and typed
// text converts by the row's kind and unit.
#include "accounts/strategy_overrides.h"

#include <gtest/gtest.h>

#include <set>

#include "accounts/effective_settings.h"

namespace campaign_desk::testing {
namespace {

// A value of the row's kind that no default holds.
OverrideValue sample_of(const StrategyOverride& row) {
  switch (row.kind()) {
    // The trailing zero matters: passing the text through a number on its way to the file or the
    // settings would lose it.
    case OverrideKind::decimal_text: return std::string("0.0420");
    case OverrideKind::whole_number: return std::int64_t{420};
    case OverrideKind::decimal_number: break;
  }
  // Placed after the switch so the function returns a value on every path; decimal_number arrives
  // here by its break.
  return 4.25;
}

TEST(StrategyOverrides, EachRowWiresOneMemberThroughFileRecordAndSettings) {
  // `insert` reports false for a value already in the set, which is how two rows sharing a name or
  // key are found.
  std::set<std::string_view> names, file_keys, settings_keys;
  for (const auto& row : kStrategyOverrides) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(file_keys.insert(row.file_key).second);
    EXPECT_TRUE(settings_keys.insert(row.settings_key).second);
    EXPECT_EQ(row.file_key, "strategy_" + std::string(row.name));
    // The addresses are compared, so both must be the very same range object; an equal copy could
    // later drift apart.
    EXPECT_EQ(&row.range(), strategy_range(row.settings_key));

    AccountInfo account;
    const OverrideValue value = sample_of(row);
    row.set(account, value);
    EXPECT_TRUE(account.has_custom());
    // Exactly one member may be set. A row wired to another row's member would pass its own round
    // trip, but shows up here.
    for (const auto& other : kStrategyOverrides) {
      if (&other != &row) {
        EXPECT_FALSE(other.get(account)) << "also set: " << other.name;
      }
    }

    const Json written = account.to_dict();
    EXPECT_EQ(written[std::string(row.file_key)], override_json(value));
    EXPECT_EQ(row.get(AccountInfo::from_dict(written)), value) << "read back";
    // The global settings are empty, so the value can only have come from the override.
    EXPECT_EQ(effective_settings(Json::object(), account)[std::string(row.settings_key)], override_json(value));

    // An empty value clears the member, so the record stops being custom and its file key reads as
    // null.
    row.set(account, std::nullopt);
    EXPECT_FALSE(account.has_custom());
    EXPECT_TRUE(account.to_dict()[std::string(row.file_key)].is_null());
  }
}

TEST(StrategyOverrides, RefusesAValueOfAnotherKind) {
  AccountInfo account;
  // Row 1 is the leverage row, which holds a whole number. Text is refused even when it looks like
  // one, and the throw comes before the member is changed.
  EXPECT_THROW(kStrategyOverrides[1].set(account, OverrideValue(std::string("5"))), std::logic_error);
  EXPECT_FALSE(account.strategy_leverage);
}

// Returns a reference into the table itself. An unknown name throws, so a misspelled case fails
// instead of testing another row.
const StrategyOverride& row_named(std::string_view name) {
  for (const auto& row : kStrategyOverrides)
    if (row.name == name) return row;
  throw std::invalid_argument(std::string(name));
}

TEST(StrategyOverrides, TypedTextConvertsByKindAndUnit) {
  // In the shown unit the quiet period is multiplied by 60 and cut toward zero: 2.99 gives 179.4
  // and so 179. A result of -90 is accepted, so limits on sensible values are not applied at this
  // step. Whole numbers must be written as such ("5.0" is refused) and fit a signed 64-bit
  // integer, which 2^64 - 1 does not.
  const struct {
    const char* row;
    const char* text;
    TypedUnit unit;
    std::optional<OverrideValue> value;
    TypedProblem problem;
  } cases[] = {
      {"order_size", "abc", TypedUnit::shown, std::string("abc"), TypedProblem::none},  // kept as typed
      {"order_size", "0.010", TypedUnit::stored, std::string("0.010"), TypedProblem::none},
      {"leverage", "+7", TypedUnit::shown, std::int64_t{7}, TypedProblem::none},
      {"leverage", "5.0", TypedUnit::shown, std::nullopt, TypedProblem::not_whole},
      {"leverage", "18446744073709551615", TypedUnit::stored, std::nullopt, TypedProblem::not_whole},
      {"bps_target", "1e1", TypedUnit::shown, 10.0, TypedProblem::none},
      {"bps_target", "nan", TypedUnit::shown, std::nullopt, TypedProblem::not_number},
      {"bps_target", "1e999", TypedUnit::stored, std::nullopt, TypedProblem::not_number},
      // The quiet period: minutes in the dialog, cut to whole seconds;
      // whole seconds where the stored unit is typed.
      {"close_cooldown", "2.99", TypedUnit::shown, std::int64_t{179}, TypedProblem::none},
      {"close_cooldown", "-1.5", TypedUnit::shown, std::int64_t{-90}, TypedProblem::none},
      {"close_cooldown", "abc", TypedUnit::shown, std::nullopt, TypedProblem::not_number},
      {"close_cooldown", "1.6e17", TypedUnit::shown, std::nullopt, TypedProblem::out_of_range},
      {"close_cooldown", "150", TypedUnit::stored, std::int64_t{150}, TypedProblem::none},
      {"close_cooldown", "2.5", TypedUnit::stored, std::nullopt, TypedProblem::not_whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.text);
    const TypedOverride parsed = parse_typed_override(row_named(c.row), c.text, c.unit);
    // A refused text gives no value together with its problem; accepted text gives a value and
    // `none`.
    EXPECT_EQ(parsed.value, c.value);
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

TEST(StrategyOverrides, ShownTextIsEmptyUnlessTheValueCountsAndUsesTheShownUnit) {
  AccountInfo account;
  for (const auto& row : kStrategyOverrides) EXPECT_EQ(row.shown_text(account), "") << row.name;
  // Empty text and zero are present in the record but do not count as custom, so they are shown
  // like absent overrides.
  account.strategy_order_size = "";
  account.strategy_leverage = 0;
  account.strategy_close_cooldown = 150;  // 2.5 minutes shown as 2
  account.strategy_bps_target = 9;
  const auto shown = [&](const char* name) { return row_named(name).shown_text(account); };
  EXPECT_EQ(shown("order_size"), "");
  EXPECT_EQ(shown("leverage"), "");
  EXPECT_EQ(shown("close_cooldown"), "2");
  // A whole value in a decimal row keeps its ".0".
  EXPECT_EQ(shown("bps_target"), "9.0");
}

}  // namespace
}  // namespace campaign_desk::testing

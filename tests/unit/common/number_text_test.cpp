/*
 * Pins how doubles are written as text and how text is read back as numbers. The writer is first
 * compared with fixed strings, then its output goes through parse_decimal, which must return the
 * identical double, so the two are also checked against each other. The parsers are then tried
 * alone, on text they must accept and on text that must give an empty optional rather than a
 * partial or rounded result.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

namespace campaign_desk {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(ShortestNumberText, MatchesTheReferenceForm) {
  // The rows sit on both sides of each change of notation: 0.0001 stays fixed while 0.00005
  // becomes "5e-05", and 1234567890123456.0 stays fixed while 1e16 becomes "1e+16". Whole values
  // in fixed form keep a ".0".
  const NumberCase cases[] = {
      {0.005, "0.005"},       {2.0, "2.0"},
      {0.00005, "5e-05"},     {0.0001, "0.0001"},
      {0.001, "0.001"},       {1.0, "1.0"},
      {0.0, "0.0"},           {-0.002, "-0.002"},
      {20.0, "20.0"},         {0.1 + 0.2, "0.30000000000000004"},
      {97048.5, "97048.5"},   {2743501.0, "2743501.0"},
      {1e16, "1e+16"},        {1234567890123456.0, "1234567890123456.0"},
      {-5e-05, "-5e-05"},     {0.00012, "0.00012"},
      {1.5e-07, "1.5e-07"},   {123456789012345678.0, "1.2345678901234568e+17"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_number_text(c.value), c.text) << c.text;
}

TEST(ShortestNumberText, RoundTripsRandomValues) {
  const double values[] = {0.1, 1.0 / 3.0, 99950.00000000001, 6.02214076e23, 1e-300, 0.0050};
  for (double v : values) {
    auto parsed = parse_decimal(shortest_number_text(v));
    ASSERT_TRUE(parsed.has_value());
    // Exact equality is meant: one digit too few in the text of 99950.00000000001 would parse to a
    // different double.
    EXPECT_EQ(*parsed, v);
  }
}

TEST(ParseDecimal, AcceptsNumbersOnly) {
  // Blanks around the number are dropped, but one inside it, as in "1 2" below, refuses the whole
  // text.
  EXPECT_EQ(parse_decimal(" 0.0050 "), 0.005);
  EXPECT_EQ(parse_decimal("1"), 1.0);
  EXPECT_EQ(parse_decimal("+2.5e3"), 2500.0);
  EXPECT_EQ(parse_decimal("-7"), -7.0);
  EXPECT_FALSE(parse_decimal("abc"));
  EXPECT_FALSE(parse_decimal(""));
  EXPECT_FALSE(parse_decimal("1.5x"));
  EXPECT_FALSE(parse_decimal("1 2"));
  EXPECT_FALSE(parse_decimal("+-5"));
  EXPECT_FALSE(parse_decimal("++5"));
  // Not finite: none is a size or a setting.
  for (const char* text : {"nan", "NaN", "-nan", "inf", "-inf", "Infinity", "+infinity", "1e999", "-1e999"})
    EXPECT_FALSE(parse_decimal(text)) << text;
}

TEST(ParseWholeNumber, AcceptsSignedDecimalIntegersWithinSixtyFourBits) {
  // Values one past either 64-bit limit must come back empty, not wrapped or clamped. The minimum
  // is spelled as a subtraction because 9223372036854775808 does not fit a signed long long before
  // the minus applies.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12", 12},
      {" -3 ", -3},
      {"+5", 5},
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", -9223372036854775807LL - 1},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"5.0", std::nullopt},
      {"1e3", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"+-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_whole_number(text), expected) << text;
}

}  // namespace
}  // namespace campaign_desk

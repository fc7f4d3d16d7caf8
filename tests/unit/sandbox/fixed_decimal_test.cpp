/*
 * Checks the conversion between decimal text, whole units of a step and doubles. The number of
 * decimals sets the step, so 100050.25 at two decimals is 10,005,025 units. Parsing gives the
 * exact count of units or nothing, and does not round.
 */
#include "sandbox/fixed_decimal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace campaign_desk::sandbox {
namespace {

// An empty units means that the text must be refused, which differs from a parsed zero.
struct ParseCase {
  const char* text;
  int decimals;
  std::optional<std::int64_t> units;
};

TEST(FixedDecimal, ParsesExactlyOrRefuses) {
  const ParseCase cases[] = {
      {"100050.25", 2, 10005025},
      {"99950", 2, 9995000},
      {"99950.", 2, 9995000},
      {".5", 2, 50},
      {"0.005", 3, 5},
      {"0.0050", 3, 5},   // trailing zeros carry no precision
      {"1.0", 3, 1000},
      {"1e-3", 3, 1},
      {"2E+1", 0, 20},
      {"-0.002", 3, -2},
      {"0.000", 3, 0},
      {"0.0005", 3, std::nullopt},  // below the step
      {"5e-05", 3, std::nullopt},
      {"99950.001", 2, std::nullopt},
      {"", 2, std::nullopt},
      {".", 2, std::nullopt},
      {"-", 2, std::nullopt},
      {"abc", 2, std::nullopt},
      {"1.2.3", 2, std::nullopt},
      {" 5", 2, std::nullopt},
      {"5 ", 2, std::nullopt},
      {"0x10", 2, std::nullopt},
      {"1e", 2, std::nullopt},
      {"nan", 2, std::nullopt},
      {"1e400", 2, std::nullopt},
      {"123456789012345678901", 2, std::nullopt},  // would overflow
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fixed_decimal(c.text, c.decimals), c.units) << c.text;
}

TEST(FixedDecimal, FormatsWithTheStepsDecimals) {
  EXPECT_EQ(format_fixed_decimal(10005025, 2), "100050.25");
  EXPECT_EQ(format_fixed_decimal(5, 3), "0.005");
  EXPECT_EQ(format_fixed_decimal(-2, 3), "-0.002");
  EXPECT_EQ(format_fixed_decimal(7, 0), "7");
  // The amount rounds to zero and must not keep its minus sign.
  EXPECT_EQ(format_amount(-0.0000001, 2), "0.00");
  // 9950.125 is exact in binary, so this is a true tie: it goes up to .13, where rounding to even
  // would give .12.
  EXPECT_EQ(format_amount(9950.125, 2), "9950.13");
}

// Equality is exact on purpose. The decimals run past 22, beyond which a double cannot hold a
// power of ten exactly, so the scale must carry the same rounding as std::pow's.
TEST(FixedDecimal, UnitsReadAsRealNumbersExactlyAsDividingByThePowerOfTen) {
  EXPECT_EQ(fixed_to_double(12345, 2), 123.45);
  EXPECT_EQ(fixed_to_double(-5, 3), -0.005);
  // Whatever way the scale is found, the figures stay those of the division.
  for (int decimals = 0; decimals <= 25; ++decimals)
    for (const std::int64_t units : {std::int64_t{1}, std::int64_t{10005025}, std::int64_t{-123456789012345}})
      EXPECT_EQ(fixed_to_double(units, decimals), static_cast<double>(units) / std::pow(10.0, decimals))
          << units << " at " << decimals << " decimals";
}

}  // namespace
}  // namespace campaign_desk::sandbox

#include "common/number_text.h"

#include <gtest/gtest.h>

namespace campaign_desk {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(ShortestNumberText, MatchesTheReferenceForm) {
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
    EXPECT_EQ(*parsed, v);
  }
}

TEST(ParseDecimal, AcceptsNumbersOnly) {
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
}

}  // namespace
}  // namespace campaign_desk

/*
 * Holds the arithmetic of quotes and points: bid and ask around a mark price, distances in basis
 * points, and points totals turned into shown values. Both points functions read the total through
 * the same helper, which cuts it to a whole number, then divide by 1,000,000. They part on a value
 * that does not read: one falls back to its plain text, the other returns nothing.
 */
#include "engine/quote_math.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/json_forms.h"
#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk {
namespace {

// A decimal whole number with optional sign and surrounding blanks, as a
// real (whole numbers too long for 64 bits keep their magnitude).
std::optional<double> parse_whole_text(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Rejects blanks, a lone sign, a second sign and decimals such as "1.5". With only digits left,
  // the integer parse below can fail only by overflow, which the reading as a real then takes
  // over.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  long long whole = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
  double magnitude = 0;
  if (error == std::errc() && end == text.data() + text.size()) {
    magnitude = static_cast<double>(whole);
  } else {
    double wide = 0;
    std::from_chars(text.data(), text.data() + text.size(), wide);
    magnitude = wide;
  }
  return negative ? -magnitude : magnitude;
}

std::optional<double> points_as_whole(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double real = value.get<double>();
      if (!std::isfinite(real)) return std::nullopt;
      // Cut toward zero, so 2500000.9 counts as 2500000.
      return std::trunc(real);
    }
    case Json::value_t::string:
      return parse_whole_text(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

}  // namespace

double calculate_bps(double order_price, double market_price) {
  // Avoids dividing by zero; a zero market price reads as distance 0.
  if (market_price == 0) return 0;
  return std::abs((order_price - market_price) / market_price) * 10000;
}

DualPrices calculate_dual_prices(double mark_price, double bps_target) {
  const double offset = bps_target / 10000;
  DualPrices prices;
  prices.bid_price = mark_price * (1 - offset);
  prices.ask_price = mark_price * (1 + offset);
  // Both sides sit equally far out but for floating-point error, so the larger is reported. A mark
  // of 100000 at 5 bps gives 99950 and 100050, about 5 bps each.
  prices.actual_bps =
      std::max(calculate_bps(prices.bid_price, mark_price), calculate_bps(prices.ask_price, mark_price));
  return prices;
}

double get_points_multiplier(double bps) {
  // Upper bounds are inclusive: exactly 10 bps still gets 1.0, 10.1 gets 0.5.
  if (bps <= 10) return 1.0;
  if (bps <= 30) return 0.5;
  if (bps <= 100) return 0.1;
  return 0.0;
}

std::string format_points(const Json& value) {
  const std::optional<double> whole = points_as_whole(value);
  if (!whole) return plain_text(value);
  return fmt::format("{:.2f}分", *whole / 1000000 + 0.0);  // + 0.0: no "-0.00" for a zero
}

std::optional<double> points_shown(const Json& value) {
  const std::optional<double> whole = points_as_whole(value);
  if (!whole) return std::nullopt;
  return *whole / 1000000;
}

std::string plain_text(const Json& value) {
  if (value.is_number_float()) return shortest_number_text(value.get<double>());
  return json_to_text(value);
}

double round_to(double value, int decimals) {
  // Infinities and NaN pass through unchanged, since their text is no decimal to read back.
  if (!std::isfinite(value)) return value;
  // Rounding goes through decimal text, so it follows the double's exact value: 2.675 is stored
  // slightly lower and gives 2.67 at two decimals.
  const std::string text = fmt::format("{:.{}f}", value, decimals);
  return parse_decimal(text).value_or(value);
}

}  // namespace campaign_desk

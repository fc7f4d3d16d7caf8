#include "sandbox/fixed_decimal.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace campaign_desk::sandbox {
namespace {

constexpr int kMaxSignificantDigits = 17;  // keeps every result well inside int64

}  // namespace

std::optional<std::int64_t> parse_fixed_decimal(std::string_view text, int decimals) {
  if (text.empty() || decimals < 0 || decimals > 9) return std::nullopt;
  std::size_t at = 0;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';

  // Digits of the mantissa without the point, and where the point was.
  std::string digits;
  int point_shift = 0;  // digits after the point
  bool seen_point = false;
  bool seen_digit = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      seen_digit = true;
      if (digits.empty() && c == '0') {
        if (seen_point) ++point_shift;
        continue;  // leading zeros carry no value
      }
      digits += c;
      if (seen_point) ++point_shift;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return std::nullopt;

  int exponent = 0;
  if (at < text.size()) {
    if (text[at] != 'e' && text[at] != 'E') return std::nullopt;
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent_negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    for (; at < text.size(); ++at) {
      if (!std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
      exponent = exponent * 10 + (text[at] - '0');
      if (exponent > 1000) return std::nullopt;
    }
    if (exponent_negative) exponent = -exponent;
  }

  // value = digits * 10^(exponent - point_shift); units = value * 10^decimals.
  while (!digits.empty() && digits.back() == '0') {  // trailing zeros: move them into the exponent
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty()) return std::int64_t{0};
  const int scale = exponent - point_shift + decimals;
  if (scale < 0) return std::nullopt;  // a non-zero digit below the smallest step
  if (static_cast<int>(digits.size()) + scale > kMaxSignificantDigits) return std::nullopt;
  std::int64_t units = 0;
  for (const char c : digits) units = units * 10 + (c - '0');
  for (int i = 0; i < scale; ++i) units *= 10;
  return negative ? -units : units;
}

std::string format_fixed_decimal(std::int64_t units, int decimals) {
  const bool negative = units < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  std::uint64_t divisor = 1;
  for (int i = 0; i < decimals; ++i) divisor *= 10;
  std::string text = std::to_string(magnitude / divisor);
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % divisor);
    text += '.' + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return negative ? "-" + text : text;
}

double fixed_to_double(std::int64_t units, int decimals) {
  // Every market step reads prices through here. The powers of ten up to
  // 10^22 are exact doubles, the very values pow gives, without its cost.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double scale = decimals >= 0 && decimals < static_cast<int>(std::size(kPowersOfTen))
                           ? kPowersOfTen[decimals]
                           : std::pow(10.0, decimals);
  return static_cast<double>(units) / scale;
}

std::string format_amount(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, rounded == 0 ? 0.0 : rounded);
  return text;
}

}  // namespace campaign_desk::sandbox

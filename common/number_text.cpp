#include "common/number_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"

namespace campaign_desk {

std::string shortest_number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // fmt's default form is the shortest round-trip text and switches to the
  // exponent form at the same bounds as the reference format (below 1e-4,
  // from 1e16); only the ".0" of whole numbers has to be added.
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

namespace {

// The text without blanks around it and without one leading "+" (which
// from_chars does not take); nothing for "+-5", "++5" or blanks only.
std::optional<std::string_view> number_body(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  const auto body = number_body(text);
  if (!body) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body->data(), body->data() + body->size(), value);
  if (error != std::errc() || end != body->data() + body->size()) return std::nullopt;
  // from_chars reads "nan", "inf" and "infinity" too: none is a value any
  // setting or size can take.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  const auto body = number_body(text);
  if (!body) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(body->data(), body->data() + body->size(), value);
  if (error != std::errc() || end != body->data() + body->size()) return std::nullopt;  // out of range included
  return value;
}

std::optional<std::int64_t> whole_number_of_real(double value) {
  const double whole = std::trunc(value);
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(whole >= -kLimit && whole < kLimit)) return std::nullopt;  // NaN fails both
  return static_cast<std::int64_t>(whole);
}

}  // namespace campaign_desk

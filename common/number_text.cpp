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

std::optional<double> parse_decimal(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;  // "+-5" is no number
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace campaign_desk

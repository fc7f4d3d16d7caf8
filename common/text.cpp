/*
 * Stateless helpers that look at text byte by byte to trim, compare, check or shorten it. The
 * check for control characters and their escaping share one classifier, so both agree on what
 * counts as one; other UTF-8 sequences pass through the escaping unchanged.
 */
#include "common/text.h"

#include <cctype>

#include <fmt/format.h>

namespace campaign_desk {

// The result points into the caller's characters and must not outlive them; blanks alone give an
// empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool has_hex_prefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

namespace {

// The length of the control character at the start of `text` (1 for C0 and
// DEL, 2 for a C1 character written in UTF-8), or 0 when none is there.
std::size_t control_length(std::string_view text) {
  // Reads the first byte unchecked, so callers pass at least one.
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x20 || first == 0x7f) return 1;
  if (first == 0xc2 && text.size() > 1) {
    const auto second = static_cast<unsigned char>(text[1]);
    if (second >= 0x80 && second <= 0x9f) return 2;
  }
  return 0;
}

}  // namespace

bool has_control_characters(std::string_view text) {
  // Stepping by single bytes raises no false alarm inside longer UTF-8 characters: their
  // continuation bytes lie in 0x80 to 0xbf, outside every first-byte test.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (control_length(text.substr(i)) != 0) return true;
  return false;
}

std::string escape_control_characters(std::string_view text, bool keep_line_breaks) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = control_length(text.substr(i));
    const char c = text[i];
    // A carriage return is escaped even when line breaks are kept.
    if (length == 0 || (keep_line_breaks && (c == '\n' || c == '\t'))) {
      shown += c;
      ++i;
    } else if (length == 1) {
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
      ++i;
    } else {
      shown += fmt::format("\\u00{:02x}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    }
  }
  return shown;
}

std::string short_wallet(std::string_view address) {
  constexpr std::size_t kHead = 6;  // "0x" and four digits
  constexpr std::size_t kTail = 4;
  // Twelve bytes stay whole, since the ellipsis itself takes three in UTF-8 and would save
  // nothing.
  if (address.size() <= kHead + kTail + 2) return std::string(address);
  return fmt::format("{}…{}", address.substr(0, kHead), address.substr(address.size() - kTail));
}

}  // namespace campaign_desk

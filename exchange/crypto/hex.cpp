/*
 * Converts bytes to hex text and back; the decoder reads each character through hex_digit_value,
 * so a digit is judged in one place.
 */
#include "exchange/crypto/hex.h"

#include <stdexcept>

namespace campaign_desk::crypto {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xaf becomes "af".
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0f];
  }
  return text;
}

Bytes hex_decode(std::string_view text) {
  // Removed before the length check; "0x" alone therefore decodes to no bytes.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() % 2 != 0) throw std::invalid_argument("hex text has an odd number of digits");
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    // The -1 must be caught before the shift below, where it would be turned into an ordinary
    // byte.
    if (high < 0 || low < 0) throw std::invalid_argument("hex text holds a character that is not a hex digit");
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace campaign_desk::crypto

/*
 * Converts bytes to base58 text and back by long multiplication on one big number, its digits held
 * least significant first and reversed at the end. Leading zero bytes would vanish from a number,
 * so each is carried separately as one leading '1'. Every input element walks all digits so far,
 * so time grows with the square of the length.
 */
#include "exchange/crypto/base58.h"

#include <stdexcept>

namespace campaign_desk::crypto {
namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Stopping at 58 keeps the terminating NUL from matching as a digit.
int digit_value(char c) {
  for (int i = 0; i < 58; ++i)
    if (kAlphabet[i] == c) return i;
  return -1;
}

}  // namespace

std::string base58_encode(const std::uint8_t* data, std::size_t size) {
  std::size_t zeros = 0;
  while (zeros < size && data[zeros] == 0) ++zeros;

  // Base-58 digits, least significant first; each input byte multiplies the
  // number so far by 256 and adds itself.
  std::string digits;
  digits.reserve(size * 138 / 100 + 1);
  // Bytes 01 00: the first gives digit 1, the second 256 = 4 * 58 + 24, stored as 24, 4 and
  // written "5R".
  for (std::size_t i = zeros; i < size; ++i) {
    int carry = data[i];
    for (char& d : digits) {
      carry += static_cast<unsigned char>(d) * 256;
      d = static_cast<char>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits += static_cast<char>(carry % 58);
      carry /= 58;
    }
  }

  std::string text(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += kAlphabet[static_cast<unsigned char>(*it)];
  return text;
}

Bytes base58_decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;

  // Bytes, least significant first; each digit multiplies by 58 and adds itself.
  Bytes bytes;
  bytes.reserve(text.size() * 733 / 1000 + 1);
  for (std::size_t i = ones; i < text.size(); ++i) {
    int carry = digit_value(text[i]);
    if (carry < 0) throw std::invalid_argument("base58 text holds a character outside the alphabet");
    for (auto& b : bytes) {
      carry += b * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }

  Bytes decoded(ones, 0);
  decoded.insert(decoded.end(), bytes.rbegin(), bytes.rend());
  return decoded;
}

}  // namespace campaign_desk::crypto

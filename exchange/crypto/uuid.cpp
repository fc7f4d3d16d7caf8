/*
 * Builds random UUID text: 16 random bytes, six bits fixed for version and variant, then hex cut
 * into groups.
 */
#include "exchange/crypto/uuid.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "exchange/crypto/hex.h"
#include "exchange/crypto/sodium_init.h"

namespace campaign_desk::crypto {

std::string uuid_v4() {
  ensure_sodium();
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits, so 0xff becomes 0xbf and the digit here is 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10xx

  const std::string hex = hex_encode(bytes.data(), bytes.size());
  std::string text;
  text.reserve(36);
  text.append(hex, 0, 8).append(1, '-');
  text.append(hex, 8, 4).append(1, '-');
  text.append(hex, 12, 4).append(1, '-');
  text.append(hex, 16, 4).append(1, '-');
  text.append(hex, 20, 12);
  return text;
}

}  // namespace campaign_desk::crypto

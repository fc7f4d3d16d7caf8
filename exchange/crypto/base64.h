#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/crypto/hex.h"

namespace campaign_desk::crypto {

// Standard alphabet with "=" padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& bytes) { return base64_encode(bytes.data(), bytes.size()); }
inline std::string base64_encode(std::string_view text) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Standard alphabet, padding required. Throws std::invalid_argument on
// anything else (stray characters, wrong padding, non-zero trailing bits).
Bytes base64_decode(std::string_view text);

// URL-safe alphabet of RFC 4648 section 5, without padding (the JWT form).
std::string base64url_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64url_encode(const Bytes& bytes) { return base64url_encode(bytes.data(), bytes.size()); }
inline std::string base64url_encode(std::string_view text) {
  return base64url_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// URL-safe alphabet, with complete "=" padding or none at all. Throws
// std::invalid_argument on anything else (a length of 1 more than a multiple
// of 4 included).
Bytes base64url_decode(std::string_view text);

}  // namespace campaign_desk::crypto

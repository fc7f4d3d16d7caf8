#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/crypto/hex.h"

namespace campaign_desk::crypto {

// Base58 with the Bitcoin alphabet. Each leading zero byte becomes a leading
// "1" and back.
std::string base58_encode(const std::uint8_t* data, std::size_t size);
inline std::string base58_encode(const Bytes& bytes) { return base58_encode(bytes.data(), bytes.size()); }

// Throws std::invalid_argument on a character outside the alphabet.
Bytes base58_decode(std::string_view text);

}  // namespace campaign_desk::crypto

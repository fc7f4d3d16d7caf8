#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace campaign_desk::crypto {

using Keccak256Digest = std::array<std::uint8_t, 32>;

// Keccak-256 as Ethereum uses it: the original Keccak padding (0x01), not the
// SHA3-256 padding (0x06) that FIPS 202 later fixed.
Keccak256Digest keccak256(const std::uint8_t* data, std::size_t size);
inline Keccak256Digest keccak256(std::string_view text) {
  return keccak256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace campaign_desk::crypto

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace campaign_desk::crypto {

using Bytes = std::vector<std::uint8_t>;

// Lowercase hex of the bytes.
std::string hex_encode(const std::uint8_t* data, std::size_t size);
inline std::string hex_encode(const Bytes& bytes) { return hex_encode(bytes.data(), bytes.size()); }

// The value of one hex digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// Hex text (either case, optional "0x"/"0X" prefix) to bytes; throws
// std::invalid_argument on an odd length or a character that is not hex.
Bytes hex_decode(std::string_view text);

}  // namespace campaign_desk::crypto

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace campaign_desk {

// The shortest decimal text that reads back to the same double, with ".0" on
// whole numbers and exponent form below 0.0001 or from 1e16 up:
// 0.005 -> "0.005", 2 -> "2.0", 0.00005 -> "5e-05", 1e16 -> "1e+16".
std::string shortest_number_text(double value);

// Reads a decimal number text in full (surrounding blanks allowed, exponent
// allowed); nothing when the text is not a finite number ("nan", "inf",
// "Infinity" and 1e999 do not convert).
std::optional<double> parse_decimal(std::string_view text);

// An optionally signed decimal integer with blanks around it, within the
// 64-bit signed range ("5.0", "1e3" and 18446744073709551615 do not
// convert); nothing otherwise.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// A real cut toward zero when the result lies within the 64-bit signed
// range; nothing otherwise (1e19, infinities and NaN included), where a
// plain cast would be undefined.
std::optional<std::int64_t> whole_number_of_real(double value);

}  // namespace campaign_desk

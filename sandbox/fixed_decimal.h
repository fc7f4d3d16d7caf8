#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace campaign_desk::sandbox {

// Prices and quantities live as whole multiples of their smallest step
// (cents, thousandths of a BTC) so that matching and precision checks are
// exact. These helpers convert between such units and decimal texts.

// A plain decimal text ("100050.25", "0.005", "1e-3", "0.0050") as a whole
// number of 10^-decimals units. Nothing when the text is not a number, needs
// more decimals than allowed (non-zero digits beyond them), or is too large.
// Signs are accepted; callers check the range.
std::optional<std::int64_t> parse_fixed_decimal(std::string_view text, int decimals);

// Units as text with exactly `decimals` decimals: (-2, 3) gives "-0.002".
std::string format_fixed_decimal(std::int64_t units, int decimals);

// Units as a real number: (12345, 2) gives 123.45.
double fixed_to_double(std::int64_t units, int decimals);

// An amount of money as text with `decimals` decimals, rounded half away from
// zero; never "-0.00".
std::string format_amount(double value, int decimals);

}  // namespace campaign_desk::sandbox

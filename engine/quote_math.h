#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace campaign_desk {

// Distance of `order_price` from `market_price` in basis points, with
// `market_price` as the base; 0 when the base is 0.
double calculate_bps(double order_price, double market_price);

struct DualPrices {
  double bid_price = 0;
  double ask_price = 0;
  double actual_bps = 0;  // the larger of the two distances
};

// Quotes `bps_target` basis points below and above `mark_price`, unrounded.
DualPrices calculate_dual_prices(double mark_price, double bps_target);

// Share of Maker Points a quote `bps` away earns: 1.0 up to 10, 0.5 up to 30,
// 0.1 up to 100, 0.0 beyond.
double get_points_multiplier(double bps);

// A points value (whole number, real, or text holding a whole number) as
// millions with two decimals and "分": 2743501 -> "2.74分". A value that is
// not a whole number comes back as its plain text, unchanged.
std::string format_points(const Json& value);

// A points value as the figure format_points shows (the whole number in
// millions); nothing for a value that is not a whole number.
std::optional<double> points_shown(const Json& value);

// The plain text of a JSON value as a log line shows it: texts as they are,
// reals as the shortest round-trip decimal, anything else as JSON.
std::string plain_text(const Json& value);

// `value` rounded to `decimals` places, as the decimal text of it reads.
double round_to(double value, int decimals);

}  // namespace campaign_desk

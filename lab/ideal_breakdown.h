#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace campaign_desk::lab {

// Where the ideal went. The ideal is both sides resting a quote of the order
// size at the full tier all the time: two side-seconds a second. Each
// side-second goes to one part.
enum class IdealPart : std::size_t {
  earned,         // resting and earning, at the tier's share
  min_rest,       // resting, but younger than the exchange's minimum rest
  requote_gap,    // no quote: the side's quote was cancelled or filled and the next one is not in yet
  quiet_period,   // no quote: the quiet period after a position was closed
  reorder_delay,  // no quote: the re-order delay after a large move
  guard,          // no quote: the network guard is open
  other,          // no quote for another reason (before the first quote, say)
  lower_tier,     // resting farther out than the full tier: the part of the time its tier does not pay
};
inline constexpr std::size_t kIdealPartCount = 8;

// Every part, in report order.
const std::array<IdealPart, kIdealPartCount>& ideal_parts();
std::string_view ideal_part_key(IdealPart part);      // "earned", "min_rest", ...: CSV and JSON
std::string_view ideal_part_heading(IdealPart part);  // "earned %", "rest %", ...: the table

// An amount for each part: side-seconds in a tally, shares in a report row.
struct IdealParts {
  std::array<double, kIdealPartCount> values{};

  double& operator[](IdealPart part) { return values[static_cast<std::size_t>(part)]; }
  double operator[](IdealPart part) const { return values[static_cast<std::size_t>(part)]; }
  double total() const;
  // Each part as a share of the total; all 0 when there is none.
  IdealParts shares() const;
};

// One resting order of a side, as the exchange's rewards see it.
struct SideQuote {
  double size_share = 0;  // its size over the order size
  double created_at = 0;  // seconds since the epoch
  double tier = 0;        // the points tier of its distance from the mark (1 at the full tier)
};

// Adds one side's [t0, t1] (a market step) to `side_seconds`: the time its
// quotes rest, before and after the minimum rest, split by their tier; the
// time without a quote (or with less than the order size) goes to
// `no_quote_cause`. More than the order size on a side counts as the order
// size: the parts are scaled down so the side adds exactly t1 - t0.
void add_side_step(IdealParts& side_seconds, const std::vector<SideQuote>& quotes, double t0, double t1,
                   double min_rest_seconds, IdealPart no_quote_cause);

// The time of [t0, t1] the quotes cover, as order-size seconds (t1 - t0 for
// one quote of the order size resting throughout).
double covered_seconds(const std::vector<SideQuote>& quotes, double t0, double t1);

}  // namespace campaign_desk::lab

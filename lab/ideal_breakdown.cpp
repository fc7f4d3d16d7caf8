/*
 * Divides the side-seconds of each market step among the parts of the ideal. Every quote's time is
 * cut at two points, where it starts to rest within the step and where it starts to earn, and what
 * the quotes leave uncovered goes to the cause the caller names. Steps add up in a tally of
 * seconds, which shares() turns into fractions at the end.
 */
#include "lab/ideal_breakdown.h"

#include <algorithm>

namespace campaign_desk::lab {
namespace {

struct PartNames {
  std::string_view key;
  std::string_view heading;
};

// Indexed by the enum's value, so the entries must stay in the order of IdealPart.
constexpr std::array<PartNames, kIdealPartCount> kNames = {{
    {"earned", "earned %"},
    {"min_rest", "rest %"},
    {"requote_gap", "gap %"},
    {"quiet_period", "quiet %"},
    {"reorder_delay", "delay %"},
    {"guard", "guard %"},
    {"other", "other %"},
    {"lower_tier", "tier %"},
}};

// Where a quote's time in [t0, t1] starts to count, and where it starts to earn.
double rest_from(const SideQuote& quote, double t0, double t1) { return std::clamp(quote.created_at, t0, t1); }
// With a minimum rest of 3, a quote created at 8 earns from 11 in the step [10, 14]. One too young
// for the whole step gives t1, so it earns nothing.
double earn_from(const SideQuote& quote, double t0, double t1, double min_rest_seconds) {
  return std::clamp(quote.created_at + min_rest_seconds, rest_from(quote, t0, t1), t1);
}

}  // namespace

const std::array<IdealPart, kIdealPartCount>& ideal_parts() {
  static const std::array<IdealPart, kIdealPartCount> parts = {
      IdealPart::earned, IdealPart::min_rest, IdealPart::requote_gap, IdealPart::quiet_period,
      IdealPart::reorder_delay, IdealPart::guard, IdealPart::other, IdealPart::lower_tier};
  return parts;
}

std::string_view ideal_part_key(IdealPart part) { return kNames[static_cast<std::size_t>(part)].key; }
std::string_view ideal_part_heading(IdealPart part) { return kNames[static_cast<std::size_t>(part)].heading; }

double IdealParts::total() const {
  double sum = 0;
  for (const double value : values) sum += value;
  return sum;
}

IdealParts IdealParts::shares() const {
  IdealParts shares;
  const double sum = total();
  // Written this way round so that a NaN total gives zeros too.
  if (!(sum > 0)) return shares;
  for (std::size_t i = 0; i < kIdealPartCount; ++i) shares.values[i] = values[i] / sum;
  return shares;
}

double covered_seconds(const std::vector<SideQuote>& quotes, double t0, double t1) {
  double covered = 0;
  // Not capped: two full-size quotes over 10 seconds give 20.
  for (const SideQuote& quote : quotes) covered += quote.size_share * (t1 - rest_from(quote, t0, t1));
  return covered;
}

void add_side_step(IdealParts& side_seconds, const std::vector<SideQuote>& quotes, double t0, double t1,
                   double min_rest_seconds, IdealPart no_quote_cause) {
  const double span = t1 - t0;
  if (!(span > 0)) return;
  // Kept apart from the tally so that scaling touches this step alone. Over [0, 10], a quote of
  // share 0.5 and tier 0.8 created at 4, with a minimum rest of 2, gives min_rest 1, earned 1.6
  // and lower_tier 0.4; the other 7 go to no_quote_cause.
  IdealParts step;
  for (const SideQuote& quote : quotes) {
    const double resting_from = rest_from(quote, t0, t1);
    const double earning_from = earn_from(quote, t0, t1, min_rest_seconds);
    const double earning = quote.size_share * (t1 - earning_from);
    step[IdealPart::min_rest] += quote.size_share * (earning_from - resting_from);
    step[IdealPart::earned] += earning * quote.tier;
    step[IdealPart::lower_tier] += earning * (1 - quote.tier);
  }
  const double covered = step.total();
  if (covered > span) {
    // Two full-size quotes covering 20 seconds of a 10-second span are each halved.
    for (double& value : step.values) value *= span / covered;
  } else {
    step[no_quote_cause] += span - covered;
  }
  for (std::size_t i = 0; i < kIdealPartCount; ++i) side_seconds.values[i] += step.values[i];
}

}  // namespace campaign_desk::lab

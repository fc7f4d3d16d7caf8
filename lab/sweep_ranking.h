#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/lab_report.h"

namespace campaign_desk::lab {

// What a sweep ranks its rows by.
enum class Objective {
  net,                   // net points per hour, most first
  points,                // points per hour, most first
  cost_per_1000_points,  // the realised cost (fees and hedging) per 1,000 points, least first
};

// "net", "points" or "cost_per_1000_points"; throws std::invalid_argument otherwise.
Objective parse_objective(std::string_view text);
std::string_view objective_name(Objective objective);

// The row's figure for the objective; a cost per 1,000 points of a row
// without points is +infinity (it buys nothing).
double objective_value(const LabRow& row, Objective objective);

// The realised cost an hour (fees and hedging, less any gain) and per 1,000
// points; none without points.
double cost_per_hour(const LabRow& row);
std::optional<double> cost_per_1000_points(const LabRow& row);

// One limit on a row's figures, as "field<=value" (also >=, <, >).
struct RowLimit {
  std::string field;
  enum class Op { at_most, at_least, below, above } op = Op::at_most;
  double value = 0;
};

// Throws std::invalid_argument naming the limit and, for an unknown field,
// the fields there are.
RowLimit parse_limit(std::string_view text);
// A figure that is absent (no fill, so no time to flat) meets every limit.
bool meets(const LabRow& row, const RowLimit& limit);

// One set's rows on several seeds as one row: the means of the figures (the
// longest time to flat of all, stopped early when any was), `seeds` the
// count, and the worst seed's objective. The seeds run in the order given.
LabRow mean_over_seeds(const std::vector<LabRow>& per_seed, const std::vector<std::uint64_t>& seeds,
                       Objective objective);

// Ranks in place: the rows that meet every limit first, best objective
// first (equal rows keep their order), then the others the same way; marks
// `meets_limits`, and `pareto_front` on the rows that meet the limits and
// that no other such row beats on both points and cost.
void rank_rows(std::vector<LabRow>& rows, Objective objective, const std::vector<RowLimit>& limits);

// "A-B" or "A": the seeds A to B. Throws std::invalid_argument when it does
// not read or B < A; at most 1,000 seeds.
std::vector<std::uint64_t> parse_seed_range(std::string_view text);

}  // namespace campaign_desk::lab

/*
 * Reads objectives, limits and seed ranges from text, folds one set's rows on several seeds into a
 * mean row, and sorts rows by an objective. A limit goes from parse_limit to rank_rows, where
 * meets looks its field up again by name in the same fixed table. Comparisons of rows go through
 * score, which turns cost around so that the greater number is better. Rows need their final
 * figures before rank_rows, since both the sort and the front read them.
 */
#include "lab/sweep_ranking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk::lab {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kMostSeeds = 1000;

struct LimitField {
  std::string_view name;
  std::function<std::optional<double>(const LabRow&)> read;
};

// Built on the first call and kept for the rest of the program, so the pointers limit_field hands
// out stay valid. parse_limit accepts just these names and lists them in this order in its error.
const std::array<LimitField, 9>& limit_fields() {
  static const std::array<LimitField, 9> fields = {{
      {"fills_per_hour", [](const LabRow& row) -> std::optional<double> { return row.fills_per_hour; }},
      {"max_unflat_s", [](const LabRow& row) { return row.fill_to_flat_max; }},
      {"points_per_hour", [](const LabRow& row) -> std::optional<double> { return row.points_per_hour; }},
      {"net_points_per_hour", [](const LabRow& row) -> std::optional<double> { return row.net_points_per_hour; }},
      {"cost_per_hour", [](const LabRow& row) -> std::optional<double> { return cost_per_hour(row); }},
      {"cost_per_1000_points", [](const LabRow& row) { return cost_per_1000_points(row); }},
      {"ideal_share", [](const LabRow& row) -> std::optional<double> { return row.ideal_share; }},
      {"two_sided_share", [](const LabRow& row) -> std::optional<double> { return row.two_sided_share; }},
      {"requests_per_hour", [](const LabRow& row) -> std::optional<double> { return row.requests_per_hour; }},
  }};
  return fields;
}

const LimitField* limit_field(std::string_view name) {
  for (const auto& field : limit_fields())
    if (field.name == name) return &field;
  return nullptr;
}

// Higher is better for every objective in this form.
double score(const LabRow& row, Objective objective) {
  const double value = objective_value(row, objective);
  // A cost of 5 scores -5 and beats a cost of 8 at -8; a row without points scores minus infinity.
  return objective == Objective::cost_per_1000_points ? -value : value;
}

double mean_of(const std::vector<LabRow>& rows, double LabRow::*field) {
  double sum = 0;
  for (const auto& row : rows) sum += row.*field;
  return sum / static_cast<double>(rows.size());
}

// Averages over the rows that have the figure, so a missing one does not pull the mean towards
// zero: 10, none and 20 give 15, not 10.
std::optional<double> mean_of(const std::vector<LabRow>& rows, std::optional<double> LabRow::*field) {
  double sum = 0;
  std::size_t count = 0;
  for (const auto& row : rows)
    if (const auto& value = row.*field) {
      sum += *value;
      ++count;
    }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

}  // namespace

Objective parse_objective(std::string_view text) {
  if (text == "net") return Objective::net;
  if (text == "points") return Objective::points;
  if (text == "cost_per_1000_points") return Objective::cost_per_1000_points;
  throw std::invalid_argument(
      fmt::format("unknown objective: {} (known: net, points, cost_per_1000_points)", std::string(text)));
}

std::string_view objective_name(Objective objective) {
  switch (objective) {
    case Objective::net: return "net";
    case Objective::points: return "points";
    case Objective::cost_per_1000_points: return "cost_per_1000_points";
  }
  return "net";
}

double cost_per_hour(const LabRow& row) { return -row.pnl_per_hour; }

std::optional<double> cost_per_1000_points(const LabRow& row) {
  // The negated test also turns away NaN. With a pnl of -3 and 600 points an hour the cost is 3 /
  // 600 * 1000 = 5; a gain gives a negative cost.
  if (!(row.points_per_hour > 0)) return std::nullopt;
  return cost_per_hour(row) / row.points_per_hour * 1000;
}

double objective_value(const LabRow& row, Objective objective) {
  switch (objective) {
    case Objective::net: return row.net_points_per_hour;
    case Objective::points: return row.points_per_hour;
    case Objective::cost_per_1000_points: return cost_per_1000_points(row).value_or(kInfinity);
  }
  return row.net_points_per_hour;
}

RowLimit parse_limit(std::string_view text) {
  const auto bad = [&](const std::string& why) {
    return std::invalid_argument(fmt::format("limit {}: {}", std::string(text), why));
  };
  // The two-character signs come first: were "<" tried before "<=", "ideal_share<=0.5" would split
  // at "<" and leave "=0.5" as the bound.
  static constexpr std::array<std::pair<std::string_view, RowLimit::Op>, 4> kOps = {{
      {"<=", RowLimit::Op::at_most}, {">=", RowLimit::Op::at_least}, {"<", RowLimit::Op::below}, {">", RowLimit::Op::above}}};
  for (const auto& [symbol, op] : kOps) {
    const std::size_t at = text.find(symbol);
    if (at == std::string_view::npos) continue;
    RowLimit limit;
    limit.field = std::string(trim(text.substr(0, at)));
    limit.op = op;
    const auto value = parse_decimal(trim(text.substr(at + symbol.size())));
    if (!value || !std::isfinite(*value)) throw bad("the bound is not a number");
    limit.value = *value;
    // meets calls the reader without a null test, so a RowLimit filled in by other means needs a
    // known field name too.
    if (!limit_field(limit.field)) {
      std::string known;
      for (const auto& field : limit_fields()) known += (known.empty() ? "" : ", ") + std::string(field.name);
      throw bad(fmt::format("unknown field {} (known: {})", limit.field, known));
    }
    return limit;
  }
  throw bad("expected field<=value, field>=value, field<value or field>value");
}

bool meets(const LabRow& row, const RowLimit& limit) {
  const std::optional<double> value = limit_field(limit.field)->read(row);
  if (!value) return true;
  switch (limit.op) {
    case RowLimit::Op::at_most: return *value <= limit.value;
    case RowLimit::Op::at_least: return *value >= limit.value;
    case RowLimit::Op::below: return *value < limit.value;
    case RowLimit::Op::above: return *value > limit.value;
  }
  return true;
}

LabRow mean_over_seeds(const std::vector<LabRow>& per_seed, const std::vector<std::uint64_t>& seeds,
                       Objective objective) {
  if (per_seed.empty() || per_seed.size() != seeds.size())
    throw std::invalid_argument("one row per seed is needed");
  // Whatever is not set again below, such as the settings, carries over from the first seed's row.
  LabRow row = per_seed.front();
  row.hours = mean_of(per_seed, &LabRow::hours);
  row.points_per_hour = mean_of(per_seed, &LabRow::points_per_hour);
  row.ideal_share = mean_of(per_seed, &LabRow::ideal_share);
  row.maker_hours = mean_of(per_seed, &LabRow::maker_hours);
  row.two_sided_share = mean_of(per_seed, &LabRow::two_sided_share);
  row.fills_per_hour = mean_of(per_seed, &LabRow::fills_per_hour);
  row.fill_to_flat_median = mean_of(per_seed, &LabRow::fill_to_flat_median);
  row.fill_to_flat_max.reset();
  for (const auto& one : per_seed)
    if (one.fill_to_flat_max) row.fill_to_flat_max = std::max(row.fill_to_flat_max.value_or(0), *one.fill_to_flat_max);
  row.pnl_per_hour = mean_of(per_seed, &LabRow::pnl_per_hour);
  row.pnl_per_1000_points.reset();
  // A ratio of the means just computed, not a mean of ratios: a pnl of -1 on two seeds with 100
  // and 300 points gives -1 / 200 * 1000 = -5, where averaging -10 and -3.33 would give -6.67.
  if (row.points_per_hour > 0) row.pnl_per_1000_points = row.pnl_per_hour / row.points_per_hour * 1000;
  double trips = 0;
  for (const auto& one : per_seed) trips += static_cast<double>(one.guard_trips);
  // Kept as a whole number, halves rounded away from zero: 1 and 2 trips give 2.
  row.guard_trips = static_cast<std::int64_t>(std::llround(trips / static_cast<double>(per_seed.size())));
  row.requests_per_hour = mean_of(per_seed, &LabRow::requests_per_hour);
  row.net_points_per_hour = mean_of(per_seed, &LabRow::net_points_per_hour);
  row.stopped_early = std::any_of(per_seed.begin(), per_seed.end(), [](const LabRow& one) { return one.stopped_early; });
  row.crossed_on_arrival_share = mean_of(per_seed, &LabRow::crossed_on_arrival_share);
  for (const IdealPart part : ideal_parts()) {
    double sum = 0;
    for (const auto& one : per_seed) sum += one.ideal_parts[part];
    row.ideal_parts[part] = sum / static_cast<double>(per_seed.size());
  }
  row.seeds = static_cast<int>(per_seed.size());
  // The comparison is strict, so among equally bad seeds the first one given is reported.
  std::size_t worst = 0;
  for (std::size_t i = 1; i < per_seed.size(); ++i)
    if (score(per_seed[i], objective) < score(per_seed[worst], objective)) worst = i;
  row.worst_objective = objective_value(per_seed[worst], objective);
  row.worst_seed = seeds[worst];
  return row;
}

void rank_rows(std::vector<LabRow>& rows, Objective objective, const std::vector<RowLimit>& limits) {
  for (auto& row : rows) {
    // Set on every row before the sort, which reads it. With no limits all_of is true and each row
    // passes.
    row.meets_limits = std::all_of(limits.begin(), limits.end(), [&](const RowLimit& limit) { return meets(row, limit); });
    row.pareto_front = false;
  }
  std::stable_sort(rows.begin(), rows.end(), [&](const LabRow& a, const LabRow& b) {
    if (a.meets_limits != b.meets_limits) return a.meets_limits;
    return score(a, objective) > score(b, objective);
  });
  for (auto& row : rows) {
    if (!row.meets_limits) continue;
    const double points = row.points_per_hour;
    const double cost = cost_per_hour(row);
    row.pareto_front = std::none_of(rows.begin(), rows.end(), [&](const LabRow& other) {
      if (!other.meets_limits || &other == &row) return false;
      const double other_cost = cost_per_hour(other);
      // Beaten means no worse on both figures and strictly better on one, so two rows with equal
      // points and cost both stay on the front. A row at 100 points and cost 2 drops out beside
      // 120 at cost 2, but not beside 120 at cost 3.
      return other.points_per_hour >= points && other_cost <= cost && (other.points_per_hour > points || other_cost < cost);
    });
  }
}

std::vector<std::uint64_t> parse_seed_range(std::string_view text) {
  const auto bad = [&] {
    return std::invalid_argument(fmt::format("seeds are A-B or A (whole numbers, A ≤ B): {}", std::string(text)));
  };
  const std::size_t dash = text.find('-');
  const auto first = parse_whole_number(trim(text.substr(0, dash)));
  const auto last = dash == std::string_view::npos ? first : parse_whole_number(trim(text.substr(dash + 1)));
  if (!first || !last || *first < 0 || *last < *first) throw bad();
  // The difference is one less than the count: 1-1000 gives 999 and passes, 0-1000 gives 1000 and
  // is refused.
  if (static_cast<std::uint64_t>(*last - *first) >= kMostSeeds)
    throw std::invalid_argument(fmt::format("at most {} seeds: {}", kMostSeeds, std::string(text)));
  std::vector<std::uint64_t> seeds;
  for (auto seed = *first; seed <= *last; ++seed) seeds.push_back(static_cast<std::uint64_t>(seed));
  return seeds;
}

}  // namespace campaign_desk::lab

/*
 * Turns a strategy run's tally into a row of hourly rates and shares, and writes rows as CSV or
 * JSON. lab_row leaves the fields about seeds, limits and ranking at their defaults, and both
 * writers print whatever those fields hold by then. A figure that does not exist stays an empty
 * optional and comes out as an empty cell or a null, so it can be told from 0. CSV rounds
 * fractional numbers to six decimals, while JSON takes the doubles as they are.
 */
#include "lab/lab_report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/json_forms.h"

namespace campaign_desk::lab {
namespace {

// Sorts its own copy, so the tally keeps its order. The list must not be empty. An even count
// averages the middle pair: 4, 1, 3, 2 gives 2.5.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Quotes a field only when it holds a comma, a quote or a newline, and doubles the quotes inside
// it: a"b becomes "a""b".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csv_value(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return csv_field(value.get<std::string>());
  if (value.is_number_float()) return report_number(value.get<double>(), 6);
  // Integers, booleans, lists and objects go through their JSON text, which may hold commas and so
  // needs the quoting as well.
  return csv_field(json_to_text(value));
}

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

}  // namespace

std::string report_number(double value, int decimals) {
  if (!std::isfinite(value)) return fmt::format("{}", value);
  std::string text = fmt::format("{:.{}f}", value, decimals);
  // Zeros are cut only after a decimal point: 2.500000 becomes 2.5 and 3.000000 becomes 3, but 100
  // printed with no decimals must not shrink to 1.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // Has to follow the trimming: -0.0000001 at six decimals prints as -0.000000 and only then
  // becomes -0.
  if (text == "-0") text = "0";
  return text;
}

LabRow lab_row(const Json& settings, const StrategyFigures& figures, double usd_per_1000_points) {
  const ExchangeTally& tally = figures.exchange;
  LabRow row;
  row.settings = settings;
  row.hours = tally.seconds / 3600;
  // A run without any market time divides by 1, which avoids a division by zero in the rates;
  // row.hours itself still reports 0.
  const double hours = row.hours > 0 ? row.hours : 1;
  row.points_per_hour = tally.points / hours;
  row.ideal_share = figures.ideal_points_per_hour > 0 ? row.points_per_hour / figures.ideal_points_per_hour : 0;
  row.maker_hours = tally.maker_hours;
  row.two_sided_share = tally.seconds > 0 ? tally.two_sided_seconds / tally.seconds : 0;
  row.fills_per_hour = static_cast<double>(tally.fills) / hours;
  // Both median_of and the dereferenced max_element need at least one value.
  if (!tally.fill_to_flat.empty()) {
    row.fill_to_flat_median = median_of(tally.fill_to_flat);
    row.fill_to_flat_max = *std::max_element(tally.fill_to_flat.begin(), tally.fill_to_flat.end());
  }
  row.pnl_per_hour = tally.realised_pnl / hours;
  // A result of -3 USD on 1,500 points gives -2 per 1,000.
  if (tally.points > 0) row.pnl_per_1000_points = tally.realised_pnl / tally.points * 1000;
  row.guard_trips = figures.guard_trips;
  row.requests_per_hour = static_cast<double>(tally.requests) / hours;
  // Turns the hourly result into points at their value: 1,200 points and -2 USD an hour, at 4 USD
  // per 1,000 points, give 1200 - 500 = 700. A value of 0 would divide by zero, hence the
  // precondition.
  row.net_points_per_hour = row.points_per_hour + row.pnl_per_hour / usd_per_1000_points * 1000;
  row.stopped_early = figures.stopped_early;
  if (tally.quotes > 0)
    row.crossed_on_arrival_share = static_cast<double>(tally.crossed_on_arrival) / static_cast<double>(tally.quotes);
  // The tally is in side-seconds; a run that recorded none gets all zeros.
  row.ideal_parts = tally.ideal_side_seconds.shares();
  return row;
}

std::string rows_csv(const std::vector<LabRow>& rows, const std::vector<std::string>& keys) {
  std::string text = "current";
  for (const auto& key : keys) text += "," + csv_field(key);
  // These names must stay in the same order and number as the values formatted for each row below;
  // nothing checks that they match.
  text += ",hours,points_per_hour,ideal_share,maker_hours,two_sided_share,fills_per_hour,"
          "fill_to_flat_median_s,fill_to_flat_max_s,pnl_usd_per_hour,pnl_usd_per_1000_points,guard_trips,"
          "requests_per_hour,net_points_per_hour,stopped_early,crossed_on_arrival_share,seeds,worst_objective,worst_seed,"
          "meets_limits,pareto_front";
  // The part columns come last, and the loop in each row walks the same ideal_parts() list, so a
  // new part appears in the header and the cells together.
  for (const IdealPart part : ideal_parts()) text += fmt::format(",{}_share", ideal_part_key(part));
  text += "\n";
  // Takes an optional so that plain doubles and figures that may be missing share one path.
  const auto number = [](const std::optional<double>& value) { return value ? report_number(*value, 6) : ""; };
  for (const auto& row : rows) {
    text += row.current ? "1" : "0";
    // A key the row's settings lack gives an empty cell, which keeps the later columns in line.
    for (const auto& key : keys) text += "," + csv_value(row.settings.contains(key) ? row.settings[key] : Json());
    text += fmt::format(",{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}", number(row.hours), number(row.points_per_hour),
                        number(row.ideal_share), number(row.maker_hours), number(row.two_sided_share),
                        number(row.fills_per_hour), number(row.fill_to_flat_median), number(row.fill_to_flat_max),
                        number(row.pnl_per_hour), number(row.pnl_per_1000_points), row.guard_trips,
                        number(row.requests_per_hour), number(row.net_points_per_hour), row.stopped_early ? 1 : 0,
                        number(row.crossed_on_arrival_share), row.seeds, number(row.worst_objective),
                        row.worst_seed ? std::to_string(*row.worst_seed) : "", row.meets_limits ? 1 : 0,
                        row.pareto_front ? 1 : 0);
    for (const IdealPart part : ideal_parts()) text += "," + report_number(row.ideal_parts[part], 6);
    text += "\n";
  }
  return text;
}

Json rows_json(const std::vector<LabRow>& rows, const LabConditions& conditions, double usd_per_1000_points) {
  Json market = Json::object();
  // Volatility and seed are written only without a price path, so a reader should look at "source"
  // before expecting either group of keys.
  if (conditions.market.path) {
    market["source"] = "price path";
    market["path_points"] = conditions.market.path->size();
    market["path_hours"] = conditions.market.path->span_seconds() / 3600;
  } else {
    market["source"] = "random walk";
    market["volatility_bps_per_sqrt_s"] = conditions.market.volatility_bps;
    market["seed"] = conditions.market.seed;
  }
  Json latency = Json::object();
  latency["median_ms"] = conditions.latency.median_ms;
  // The 99th percentile is left out when the latency is not drawn.
  if (conditions.latency.drawn()) latency["p99_ms"] = conditions.latency.p99_ms;

  Json list = Json::array();
  for (const auto& row : rows) {
    Json entry = Json::object();
    entry["current"] = row.current;
    // The whole settings object goes in, whereas the CSV shows only the keys it is given.
    entry["settings"] = row.settings;
    entry["hours"] = row.hours;
    entry["points_per_hour"] = row.points_per_hour;
    entry["ideal_share"] = row.ideal_share;
    entry["maker_hours"] = row.maker_hours;
    entry["two_sided_share"] = row.two_sided_share;
    entry["fills_per_hour"] = row.fills_per_hour;
    // The key stays present with a null, so every row has the same keys.
    entry["fill_to_flat_median_s"] = optional_number(row.fill_to_flat_median);
    entry["fill_to_flat_max_s"] = optional_number(row.fill_to_flat_max);
    entry["pnl_usd_per_hour"] = row.pnl_per_hour;
    entry["pnl_usd_per_1000_points"] = optional_number(row.pnl_per_1000_points);
    entry["guard_trips"] = row.guard_trips;
    entry["requests_per_hour"] = row.requests_per_hour;
    entry["net_points_per_hour"] = row.net_points_per_hour;
    entry["stopped_early"] = row.stopped_early;
    entry["crossed_on_arrival_share"] = optional_number(row.crossed_on_arrival_share);
    entry["seeds"] = row.seeds;
    entry["worst_objective"] = optional_number(row.worst_objective);
    entry["worst_seed"] = row.worst_seed ? Json(*row.worst_seed) : Json();
    entry["meets_limits"] = row.meets_limits;
    entry["pareto_front"] = row.pareto_front;
    Json parts = Json::object();
    for (const IdealPart part : ideal_parts()) parts[std::string(ideal_part_key(part))] = row.ideal_parts[part];
    entry["ideal_breakdown"] = std::move(parts);
    list.push_back(std::move(entry));
  }
  Json report = Json::object();
  // These are the hours of the conditions; each row carries the hours its own tally recorded.
  report["hours"] = conditions.hours;
  report["market"] = std::move(market);
  report["latency"] = std::move(latency);
  report["starting_balance_usd"] = conditions.starting_balance;
  report["usd_per_1000_points"] = usd_per_1000_points;
  report["rows"] = std::move(list);
  return report;
}

}  // namespace campaign_desk::lab

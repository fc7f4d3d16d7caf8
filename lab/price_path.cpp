/*
 * Turns price histories, from CSV text or from recorded samples, into paths that start at time 0
 * and can be read at any moment. The parser goes through the text line by line, gathers complaints
 * instead of stopping at the first, and builds a path only when no line was bad. Recorded samples
 * are searched backwards from the newest for an unbroken stretch. Both routes subtract their first
 * time before they construct the path, because the constructor checks only the number of points
 * and leaves their order to its callers.
 */
#include "lab/price_path.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk::lab {
namespace {

// Further bad lines are still counted, and the message ends with how many were left out.
constexpr std::size_t kReportedLines = 10;

// Empty text counts as no digits, and a sign or a space is refused.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller has checked the text with all_digits() and passes at most four digits, so the value
// cannot overflow.
int digits_value(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction][Z]" (a space may stand for the "T"), UTC.
std::optional<double> iso_seconds(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const std::string_view year = text.substr(0, 4), month = text.substr(5, 2), day = text.substr(8, 2),
                         hour = text.substr(11, 2), minute = text.substr(14, 2), second = text.substr(17, 2);
  for (const auto part : {year, month, day, hour, minute, second})
    if (!all_digits(part)) return std::nullopt;
  double fraction = 0;
  if (text.size() > 19) {
    if (text[19] != '.' || !all_digits(text.substr(20))) return std::nullopt;
    // The leading zero turns ".25" into "0.25". The digits were checked just above, so the result
    // is read without a test.
    fraction = *parse_decimal(std::string("0") + std::string(text.substr(19)));
  }
  std::tm utc{};
  utc.tm_year = digits_value(year) - 1900;
  utc.tm_mon = digits_value(month) - 1;
  utc.tm_mday = digits_value(day);
  utc.tm_hour = digits_value(hour);
  utc.tm_min = digits_value(minute);
  utc.tm_sec = digits_value(second);
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (utc.tm_mon < 0 || utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
      utc.tm_min > 59 || utc.tm_sec > 60)
    return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  return static_cast<double>(timegm(&utc)) + fraction;
}

std::optional<double> time_of(std::string_view text) {
  // A bare number is taken as seconds before the ISO form is tried.
  if (const auto seconds = parse_decimal(text)) return seconds;
  return iso_seconds(text);
}

std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 40;
  const std::string escaped = escape_control_characters(text.substr(0, kShown));
  return text.size() > kShown ? escaped + "…" : escaped;
}

}  // namespace

PricePath::PricePath(std::vector<PricePoint> points) : points_(std::move(points)) {
  if (points_.size() < 2) throw PricePathError("a price path needs at least two points");
}

double PricePath::price_at(double seconds) const {
  if (seconds <= points_.front().seconds) return points_.front().price;
  if (seconds >= points_.back().seconds) return points_.back().price;
  // Finds the first point strictly later than the moment asked for. The two checks above guarantee
  // that it exists and has a point before it. Between (0 s, 100) and (10 s, 110), second 4 gives
  // 100 + 10 * 4 / 10 = 104.
  const auto after = std::upper_bound(points_.begin(), points_.end(), seconds,
                                      [](double t, const PricePoint& point) { return t < point.seconds; });
  const PricePoint& b = *after;
  const PricePoint& a = *(after - 1);
  return a.price + (b.price - a.price) * (seconds - a.seconds) / (b.seconds - a.seconds);
}

PricePath PricePath::window(double from, double to) const {
  if (!(to > from)) throw PricePathError("a window of a price path needs some time");
  std::vector<PricePoint> points{{0, price_at(from)}};
  // Both comparisons are strict because the ends are added separately; a point lying exactly on an
  // end would otherwise appear twice and break the increasing times. With points at 0, 10 and 20,
  // window(5, 15) has its points at 0, 5 and 10.
  for (const PricePoint& point : points_)
    if (point.seconds > from && point.seconds < to) points.push_back({point.seconds - from, point.price});
  points.push_back({to - from, price_at(to)});
  return PricePath(std::move(points));
}

PricePath parse_price_path_csv(std::string_view text, const std::string& source_name) {
  std::vector<PricePoint> points;
  std::vector<std::string> problems;
  std::size_t bad_lines = 0;
  const auto bad = [&](std::size_t number, const std::string& why) {
    ++bad_lines;
    if (problems.size() < kReportedLines) problems.push_back(fmt::format("line {}: {}", number, why));
  };

  std::size_t number = 0;
  bool seen_content = false;
  std::optional<double> first_time;
  double previous_time = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The last line may lack a newline; then the rest of the text is used up and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const bool first_content = !seen_content;
    seen_content = true;

    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos) {
      bad(number, fmt::format("expected two fields, time,price: \"{}\"", shown(line)));
      continue;
    }
    const std::string_view time_text = trim(line.substr(0, comma));
    const std::string_view price_text = trim(line.substr(comma + 1));
    const auto time = time_of(time_text);
    const auto price = parse_decimal(price_text);
    // Only the first line with content can be a header, and only when neither field parses. If
    // just one of them fails, the line is reported as bad.
    if (first_content && !time && !price) continue;  // a header line
    if (!time) {
      bad(number, fmt::format("the time is neither seconds nor an ISO 8601 UTC time: \"{}\"", shown(time_text)));
      continue;
    }
    if (!price || !(*price > 0)) {
      bad(number, fmt::format("the price is not a positive number: \"{}\"", shown(price_text)));
      continue;
    }
    // The comparison is with the last accepted line, since a rejected one leaves previous_time
    // alone. The message shows both times relative to the first accepted one.
    if (first_time && !(*time > previous_time)) {
      bad(number, fmt::format("the time does not come after the previous line's ({} ≤ {})", *time - *first_time,
                              previous_time - *first_time));
      continue;
    }
    if (!first_time) first_time = *time;
    previous_time = *time;
    points.push_back(PricePoint{*time - *first_time, *price});
  }

  if (bad_lines > 0) {
    std::string message = fmt::format("{}: {} bad line{}", source_name, bad_lines, bad_lines == 1 ? "" : "s");
    for (const auto& problem : problems) message += "\n  " + problem;
    if (bad_lines > problems.size()) message += fmt::format("\n  … and {} more", bad_lines - problems.size());
    throw PricePathError(message);
  }
  if (points.size() < 2)
    throw PricePathError(fmt::format("{}: a price path needs at least two lines of time,price", source_name));
  return PricePath(std::move(points));
}

PricePath read_price_path_csv(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PricePathError(fmt::format("cannot read the price file {}", file.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_price_path_csv(text.str(), file.string());
}

PriceStretch latest_price_stretch(const std::vector<PricePoint>& samples, double max_gap_seconds,
                                  double max_span_seconds) {
  // Index of the earliest sample kept so far. It starts past the end, so the newest sample has no
  // later neighbour to measure a gap against. With samples at 0, 400, 500 and 600 and a longest
  // gap of 300, the walk stops at 400; a longest span of 150 would stop it at 500.
  std::size_t first = samples.size();
  while (first > 0) {
    const std::size_t earlier = first - 1;
    if (first < samples.size() && samples[first].seconds - samples[earlier].seconds > max_gap_seconds) break;
    if (!samples.empty() && samples.back().seconds - samples[earlier].seconds > max_span_seconds) break;
    first = earlier;
  }
  // Empty input ends here too, as the loop never runs.
  if (samples.size() - first < 2)
    throw PricePathError("fewer than two recorded prices in a row: not enough to follow");
  std::vector<PricePoint> points;
  points.reserve(samples.size() - first);
  const double start = samples[first].seconds;
  for (std::size_t i = first; i < samples.size(); ++i) points.push_back({samples[i].seconds - start, samples[i].price});
  // The start goes back in the samples' own time, so a caller can map path seconds to it.
  return PriceStretch{start, PricePath(std::move(points))};
}

}  // namespace campaign_desk::lab

#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace campaign_desk::lab {

struct PricePoint {
  double seconds = 0;  // from the path's first point
  double price = 0;
};

// A price history the market follows instead of the random walk: points at
// any spacing, read between them in a straight line, held flat beyond the
// ends. Immutable, so runs on several threads share one.
class PricePath {
 public:
  // Needs at least two points in strictly increasing time, the first at 0.
  explicit PricePath(std::vector<PricePoint> points);

  double price_at(double seconds) const;
  // The stretch from `from` to `to` seconds as a path of its own, starting
  // at 0: the points within it and the prices at both ends.
  PricePath window(double from, double to) const;
  double span_seconds() const { return points_.back().seconds; }
  std::size_t size() const { return points_.size(); }

 private:
  std::vector<PricePoint> points_;
};

// A price file that cannot be used; the text names the file and, for a bad
// line, its number.
class PricePathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A CSV price path: one "time,price" per line. The time is seconds (since
// the epoch or any other origin) or an ISO 8601 UTC time
// ("2026-01-02T03:04:05.250Z"); the price a positive number. A header line
// may come first; blank lines and lines starting with "#" are skipped. Times
// must increase. Every bad line is reported (the first ten by number).
PricePath read_price_path_csv(const std::filesystem::path& file);

// A stretch of recorded prices as a path.
struct PriceStretch {
  double first_time = 0;  // of the stretch's first sample, in the samples' time
  PricePath path;
};

// Recorded marks further apart than this are two recordings, not one: the
// gap every reader of the history's marks cuts at.
inline constexpr double kLongestMarkGap = 300;

// The latest stretch of `samples` (times increasing) without a gap longer
// than `max_gap_seconds` between two of them, cut to its last
// `max_span_seconds`: a recording interrupted while the program was closed
// is not read as a straight line across the gap. Throws PricePathError when
// the stretch has fewer than two samples.
PriceStretch latest_price_stretch(const std::vector<PricePoint>& samples, double max_gap_seconds,
                                  double max_span_seconds);
PricePath parse_price_path_csv(std::string_view text, const std::string& source_name);

}  // namespace campaign_desk::lab

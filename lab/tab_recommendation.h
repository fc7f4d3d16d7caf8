#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "lab/lab_report.h"
#include "lab/price_path.h"
#include "lab/strategy_run.h"
#include "lab/tab_sweep.h"

namespace campaign_desk::lab {

// How the strategy tab's recommendation is found: the tab's sweep on the
// recent recorded market, several seeds per set, ranked by the mean net
// points with the worst seed beside it.
struct RecommendationPolicy {
  double window_hours = 24;         // of recorded marks looked at, back from now
  double least_recorded_hours = 2;  // a shorter recording gives way to the walk
  double walk_hours = 6;            // of market time per set on the walk
  std::vector<std::uint64_t> seeds = {1, 2, 3};
  // Drawn latencies, so that on a recorded path (one market) the seeds still
  // differ: each draws its own request times.
  LatencySetting latency{50, 300};
  double default_volatility_bps = 1;  // the calm market, without marks to measure
};

// Where the recommendation's market came from.
enum class RecommendationSource {
  recorded,       // the latest stretch of recorded marks
  measured_walk,  // the random walk at the volatility the marks show
  default_walk,   // the random walk at the default volatility: too few marks to measure
};

struct RecommendationMarket {
  RecommendationSource source = RecommendationSource::default_walk;
  LabConditions conditions;   // hours, and the path or the walk's volatility
  double recorded_hours = 0;  // the latest unbroken stretch of marks
  std::size_t marks = 0;      // in the window
  double first_time = 0;      // of the recorded stretch, in the marks' time
};

// The random walk's volatility (basis points per √second) that the marks
// (times increasing) show: the root mean square of the log returns per
// second between neighbours at most `max_gap_seconds` apart; none with fewer
// than ten such steps.
std::optional<double> measured_volatility_bps(const std::vector<PricePoint>& marks, double max_gap_seconds);

// The market for the marks of the policy's window (times in seconds since
// the epoch, increasing): the latest unbroken stretch of them when it spans
// at least the least recorded hours, else the walk for the walk hours at the
// volatility they show, else at the default one. Latency from the policy.
RecommendationMarket recommendation_market(const std::vector<PricePoint>& marks, const RecommendationPolicy& policy);

struct TabRecommendation {
  std::vector<LabRow> rows;  // a row per set, the mean over the seeds, best mean net points first
  const LabRow& recommended() const { return rows.front(); }
  // The tab's own set among the rows.
  const LabRow& current() const;
};

// Runs the sweep's sets on each of the policy's seeds under the market's
// conditions, `threads` sets at a time, and ranks them. `progress` follows
// the share of all the runs done. None when stopped through `stop`.
std::optional<TabRecommendation> recommend(const TabSweep& sweep, const RecommendationMarket& market,
                                           const RecommendationPolicy& policy, unsigned threads,
                                           const std::function<void(double)>& progress = {}, std::stop_token stop = {});

}  // namespace campaign_desk::lab

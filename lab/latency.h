#pragma once

#include <cstdint>
#include <random>

namespace campaign_desk::lab {

// How long a request takes from the grinder's call to its answer. The
// exchange carries the request out halfway through.
struct LatencySetting {
  double median_ms = 50;
  // Above the median: each request draws from a log-normal distribution with
  // this 99th percentile (network tails that trip the grinder's guard);
  // otherwise every request takes the median exactly.
  double p99_ms = 0;

  bool drawn() const { return p99_ms > median_ms; }
};

// A seeded sequence of request latencies: the same seed gives the same
// sequence.
class LatencyDraws {
 public:
  LatencyDraws(LatencySetting setting, std::uint64_t seed);

  double next_seconds();

 private:
  LatencySetting setting_;
  double sigma_ = 0;  // of the logarithm
  std::mt19937_64 random_;
  std::normal_distribution<double> normal_{0.0, 1.0};
};

}  // namespace campaign_desk::lab

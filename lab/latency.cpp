/*
 * Yields latencies in seconds, either the fixed median or draws from a log-normal distribution set
 * by its median and 99th percentile.
 */
#include "lab/latency.h"

#include <algorithm>
#include <cmath>

namespace campaign_desk::lab {
namespace {

constexpr double kZ99 = 2.3263478740408408;  // the standard normal's 99th percentile

}  // namespace

LatencyDraws::LatencyDraws(LatencySetting setting, std::uint64_t seed) : setting_(setting), random_(seed) {
  // Solves p99 = median * exp(sigma * kZ99) for sigma: 50 ms and 200 ms give ln(4) / 2.326, about
  // 0.596.
  if (setting_.drawn()) sigma_ = std::log(setting_.p99_ms / setting_.median_ms) / kZ99;
}

double LatencyDraws::next_seconds() {
  // A negative median counts as 0.
  const double median = std::max(0.0, setting_.median_ms) / 1000.0;
  if (!setting_.drawn() || median <= 0) return median;
  return median * std::exp(sigma_ * normal_(random_));
}

}  // namespace campaign_desk::lab

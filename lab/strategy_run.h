#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "common/json.h"
#include "lab/latency.h"
#include "lab/price_path.h"
#include "lab/simulated_exchange.h"

namespace campaign_desk::lab {

// Where the mark price comes from. Another source of prices (a history
// database, say) comes in as another PricePath.
struct MarketSource {
  // The sandbox's random walk: standard deviation per √second in basis
  // points, and its seed.
  double volatility_bps = 1.0;
  std::uint64_t seed = 1;
  // When set, the mark follows this path from its first point instead.
  std::shared_ptr<const PricePath> path;
};

// The conditions a set of strategy settings runs under; the same for every
// set of a sweep, so that sets differ only by their settings.
struct LabConditions {
  double hours = 24;  // of market time
  MarketSource market;
  LatencySetting latency;
  double starting_balance = 10000;  // USD
  double tick_seconds = 0.1;        // the market moves in steps of this
};

struct StrategyFigures {
  ExchangeTally exchange;             // over the run's hours
  double ideal_points_per_hour = 0;   // two quotes of the order size at the full tier, all the time
  std::int64_t guard_trips = 0;       // the grinder's network guard opening
  bool stopped_early = false;         // the grinder stopped by itself (too little balance)
  bool cancelled = false;             // a stop request ended the run before its hours
};

// Runs one grinder with `settings` (a keyword set of update_settings) on a
// simulated exchange for the conditions' hours of virtual time. The same
// settings and conditions always give the same figures. `progress`, when
// given, follows the share of the hours done. A stop request through `stop`
// ends the run within one pass of the grinder; its figures are then marked
// cancelled and mean nothing.
// The random walk of the conditions' market (volatility and seed) over their
// hours, one point a tick, as a path: the same prices a run on the walk meets.
PricePath random_walk_path(const LabConditions& conditions);

StrategyFigures run_strategy(const Json& settings, const LabConditions& conditions,
                             std::atomic<double>* progress = nullptr, std::stop_token stop = {});

}  // namespace campaign_desk::lab

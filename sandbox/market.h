#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/sandbox_settings.h"

namespace campaign_desk::sandbox {

// A waypoint of a scripted price path: the mark price reaches `price` at
// `time` (seconds since the epoch, simulated time), moving in a straight line
// from the previous waypoint.
struct PriceWaypoint {
  double time = 0;
  double price = 0;
};

// A mark price as a function of simulated time (seconds since the epoch): a
// recorded or supplied price history in place of the random walk.
using PriceSource = std::function<double(double time)>;

// Price levels of one side of the book, best first: (price units, quantity units).
using BookSide = std::vector<std::pair<std::int64_t, std::int64_t>>;

// One symbol's prices: a mark price that follows a seeded random walk unless
// a scripted path is running, the last trade price, and a synthetic depth
// book around the mark. Prices are whole price steps (cents for BTC-USD).
// Reads are lock-free; moves happen under the market's own lock.
class Market {
 public:
  Market(SymbolSpec spec, std::uint64_t seed, double volatility_bps);

  const SymbolSpec& spec() const { return spec_; }
  std::int64_t mark_units() const { return mark_.load(); }
  std::int64_t last_units() const { return last_.load(); }
  double mark_price() const;
  double last_price() const;

  // Sets the mark at once and ends any scripted path.
  void set_mark(std::int64_t units);
  // Runs a path from the current mark at `start_time` through the waypoints;
  // the random walk takes over again from the last one.
  void script_path(double start_time, std::vector<PriceWaypoint> waypoints);
  bool script_running() const;
  // Takes the mark from `source` at the end of each move instead of the
  // random walk (a scripted path still goes first); an empty one restores
  // the walk.
  void follow(PriceSource source);
  void set_volatility(double bps) { volatility_bps_ = bps; }
  double volatility() const { return volatility_bps_.load(); }

  // Moves the mark from time t0 to t1 and returns the new mark.
  std::int64_t advance(double t0, double t1);

  // A fill happened at this price (the last price until the mark moves).
  void record_trade(std::int64_t units) { last_ = units; }

  // Synthetic resting liquidity around the mark, `levels` deep per side.
  std::pair<BookSide, BookSide> depth(int levels) const;

  std::int64_t to_units(double price) const;
  double price(std::int64_t units) const;  // price units as a real number
  double qty(std::int64_t units) const;    // quantity units as a real number

 private:
  std::int64_t next_mark(double t0, double t1);  // under mutex_

  SymbolSpec spec_;
  std::atomic<std::int64_t> mark_;
  std::atomic<std::int64_t> last_;
  std::atomic<double> volatility_bps_;

  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  struct Script {
    double start_time = 0;
    std::int64_t start_units = 0;
    std::vector<PriceWaypoint> waypoints;
  };
  std::optional<Script> script_;
  PriceSource source_;
};

// The markets of the sandbox, fixed at start: lookups need no lock.
class MarketDirectory {
 public:
  MarketDirectory(const std::vector<SymbolSpec>& symbols, std::uint64_t seed, double volatility_bps);

  Market* find(std::string_view symbol) const;  // nullptr when unknown
  const std::vector<std::unique_ptr<Market>>& all() const { return markets_; }
  int index_of(const Market& market) const;

 private:
  std::vector<std::unique_ptr<Market>> markets_;
};

}  // namespace campaign_desk::sandbox

/*
 * Keeps each symbol's price as whole units in atomics, so readers take no lock, while the calls
 * that move the mark or replace the script or source serialise on one mutex. Every advance picks
 * the new mark from a scripted path, a supplied source or the random walk, in that order, and
 * copies it to the last price. The depth book is computed from the mark on demand and never
 * stored. A directory owns the markets and hands out plain pointers to them.
 */
#include "sandbox/market.h"

#include <algorithm>
#include <cmath>

#include "sandbox/fixed_decimal.h"

namespace campaign_desk::sandbox {

Market::Market(SymbolSpec spec, std::uint64_t seed, double volatility_bps)
    : spec_(std::move(spec)), mark_(0), last_(0), volatility_bps_(volatility_bps), random_(seed) {
  mark_ = to_units(spec_.start_price);
  last_ = mark_.load();
}

double Market::mark_price() const { return fixed_to_double(mark_units(), spec_.price_decimals); }
double Market::last_price() const { return fixed_to_double(last_units(), spec_.price_decimals); }

// Rounds to the nearest price step and never goes below 1: with two decimals 650.126 becomes
// 65013, and a zero or negative price becomes 1.
std::int64_t Market::to_units(double price) const {
  return std::max<std::int64_t>(1, std::llround(price * std::pow(10.0, spec_.price_decimals)));
}

double Market::price(std::int64_t units) const { return fixed_to_double(units, spec_.price_decimals); }
double Market::qty(std::int64_t units) const { return fixed_to_double(units, spec_.qty_decimals); }

// Leaves a followed source in place, so with one set the next advance takes its price again.
void Market::set_mark(std::int64_t units) {
  std::lock_guard lock(mutex_);
  script_.reset();
  mark_ = std::max<std::int64_t>(1, units);
  last_ = mark_.load();
}

void Market::script_path(double start_time, std::vector<PriceWaypoint> waypoints) {
  std::lock_guard lock(mutex_);
  // next_mark relies on ascending times: it takes the last waypoint as the end of the path and
  // walks the others in order.
  std::sort(waypoints.begin(), waypoints.end(),
            [](const PriceWaypoint& a, const PriceWaypoint& b) { return a.time < b.time; });
  if (waypoints.empty()) {
    script_.reset();
    return;
  }
  script_ = Script{start_time, mark_.load(), std::move(waypoints)};
}

bool Market::script_running() const {
  std::lock_guard lock(mutex_);
  return script_.has_value();
}

void Market::follow(PriceSource source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

std::int64_t Market::advance(double t0, double t1) {
  std::lock_guard lock(mutex_);
  mark_ = next_mark(t0, t1);
  last_ = mark_.load();  // the synthetic market trades at the mark
  return mark_;
}

// Expects the caller to hold the mutex, since it may end the script and draws from the shared
// generator.
std::int64_t Market::next_mark(double t0, double t1) {
  if (script_) {
    const auto& points = script_->waypoints;
    // A move that reaches or passes the last waypoint lands on its price and ends the script; time
    // beyond it is not walked.
    if (t1 >= points.back().time) {
      const std::int64_t end = to_units(points.back().price);
      script_.reset();
      return end;
    }
    double from_time = script_->start_time;
    double from_price = fixed_to_double(script_->start_units, spec_.price_decimals);
    for (const auto& point : points) {
      if (t1 < point.time) {
        const double span = point.time - from_time;
        // Before the start time the clamp holds the starting price. From 100 at time 0 to 110 at
        // time 10, a move ending at 4 gives a share of 0.4 and a price of 104.
        const double share = span > 0 ? std::clamp((t1 - from_time) / span, 0.0, 1.0) : 1.0;
        return to_units(from_price + (point.price - from_price) * share);
      }
      from_time = point.time;
      from_price = point.price;
    }
    return mark_;
  }
  if (source_) return to_units(source_(t1));
  const double dt = t1 - t0;
  const double sigma = volatility_bps_.load() / 10000.0;
  // Returning before the draw leaves the random sequence where it was.
  if (dt <= 0 || sigma <= 0) return mark_;
  // Volatility is basis points per square root of a second: 1 over 4 seconds with a draw of 1
  // gives a step of 0.0002, taking 1,000,000 units to 1,000,200.
  const double step = sigma * std::sqrt(dt) * normal_(random_);
  return std::max<std::int64_t>(1, std::llround(static_cast<double>(mark_.load()) * std::exp(step)));
}

std::pair<BookSide, BookSide> Market::depth(int levels) const {
  // Read once, so both sides are built around the same mark even if it moves meanwhile.
  const std::int64_t mark = mark_units();
  // Levels half a basis point apart (at least one price step), deeper levels larger.
  const std::int64_t gap = std::max<std::int64_t>(1, mark / 20000);
  std::int64_t qty_scale = 1;
  for (int i = 0; i < spec_.qty_decimals; ++i) qty_scale *= 10;
  BookSide bids;
  BookSide asks;
  for (int level = 1; level <= levels; ++level) {
    const std::int64_t qty = qty_scale / 4 * level + spec_.min_qty_units;
    // Bids at or below zero are left out, so at a very low mark this side can be shorter than the
    // asks.
    if (mark - gap * level > 0) bids.emplace_back(mark - gap * level, qty);
    asks.emplace_back(mark + gap * level, qty);
  }
  return {bids, asks};
}

MarketDirectory::MarketDirectory(const std::vector<SymbolSpec>& symbols, std::uint64_t seed, double volatility_bps) {
  // Each market gets its own seed, so their walks differ yet repeat for the same seed and symbol
  // order.
  for (std::size_t i = 0; i < symbols.size(); ++i)
    markets_.push_back(std::make_unique<Market>(symbols[i], seed + i, volatility_bps));
}

Market* MarketDirectory::find(std::string_view symbol) const {
  for (const auto& market : markets_)
    if (market->spec().name == symbol) return market.get();
  return nullptr;
}

// Compares identity, not name: a copy or a market from elsewhere gives -1.
int MarketDirectory::index_of(const Market& market) const {
  for (std::size_t i = 0; i < markets_.size(); ++i)
    if (markets_[i].get() == &market) return static_cast<int>(i);
  return -1;
}

}  // namespace campaign_desk::sandbox

/*
 * Turns session events into priced fills and sums them on demand. A found position waits in open_
 * until a hedge arrives; the pair then becomes one stored fill, while balance events only move the
 * equity figures. No running sums are kept: each total is added up afresh, and the day and since
 * variants filter a copy from fills(), which takes the lock itself, so they must not hold it.
 */
#include "engine/account_ledger.h"

#include <cmath>

#include "common/number_text.h"

namespace campaign_desk {
namespace {

constexpr double kSecondsPerDay = 86400;

LedgerTotals sum_of(const std::vector<LedgerFill>& fills) {
  LedgerTotals totals;
  for (const LedgerFill& fill : fills) {
    ++totals.fills;
    totals.fees_usd += fill.fill_fee + fill.hedge_fee;
    totals.realised_usd += fill.realised;
  }
  totals.cost_usd = totals.fees_usd - totals.realised_usd;
  return totals;
}

}  // namespace

// The sign of qty carries the direction. Long 2 at 100 hedged at 99 realises -2, short 2 realises
// +2; the fees use the absolute size, 0.02 and 0.0792 at the default rates.
LedgerFill cost_of_fill(double qty, double fill_price, double hedge_price, const FeeRates& rates) {
  LedgerFill fill;
  fill.qty = qty;
  fill.fill_price = fill_price;
  fill.hedge_price = hedge_price;
  fill.fill_fee = std::abs(qty) * fill_price * rates.maker;
  fill.hedge_fee = std::abs(qty) * hedge_price * rates.taker;
  fill.realised = (hedge_price - fill_price) * qty;
  return fill;
}

std::optional<double> cost_per_1000_points(double cost_usd, double points) {
  // Written as a negation so that NaN points give nothing as well.
  if (!(points > 0)) return std::nullopt;
  return cost_usd / points * 1000;
}

double net_usd(double points, double cost_usd, double usd_per_1000_points) {
  return points / 1000 * usd_per_1000_points - cost_usd;
}

void AccountLedger::record(const SessionEvent& event, double now) {
  std::lock_guard lock(mutex_);
  if (const auto* found = std::get_if<events::PositionFound>(&event)) {
    open_ = *found;
  } else if (const auto* hedged = std::get_if<events::Hedged>(&event)) {
    // The position is taken out whatever follows, so a second hedge without a new position finds
    // no entry price and adds no fill.
    const std::optional<events::PositionFound> opened = std::exchange(open_, std::nullopt);
    const double fill_price = opened && opened->entry_price ? parse_decimal(*opened->entry_price).value_or(0) : 0;
    // Without a reference price the hedge counts at the fill price: the realised result is 0 and
    // only fees remain.
    const double hedge_price = hedged->reference_price.value_or(fill_price);
    if (!(fill_price > 0) || !(hedge_price > 0)) return;  // nothing to price it by
    LedgerFill fill = cost_of_fill(hedged->qty, fill_price, hedge_price, rates_);
    fill.time = now;
    fills_.push_back(fill);
  } else if (const auto* balance = std::get_if<events::BalanceRead>(&event)) {
    if (!balance->equity) return;
    // The first equity read stays the baseline for good.
    if (!equity_start_) equity_start_ = balance->equity;
    equity_ = balance->equity;
  }
}

LedgerTotals AccountLedger::totals() const {
  std::lock_guard lock(mutex_);
  LedgerTotals totals = sum_of(fills_);
  totals.equity_start = equity_start_;
  totals.equity = equity_;
  // Equity going from 1000 to 997 with a cost of 2.5 leaves -0.5 unexplained.
  if (equity_start_ && equity_) totals.unattributed_usd = (*equity_ - *equity_start_) + totals.cost_usd;
  return totals;
}

// 90000 gives 86400, the start of the second day.
double utc_day_start(double time) { return std::floor(time / kSecondsPerDay) * kSecondsPerDay; }

// A fill exactly at the next midnight belongs to the next day. The equity fields stay unset here.
LedgerTotals AccountLedger::day_totals(double now) const {
  const double day_start = utc_day_start(now);
  std::vector<LedgerFill> today;
  for (const LedgerFill& fill : fills())
    if (fill.time >= day_start && fill.time < day_start + kSecondsPerDay) today.push_back(fill);
  return sum_of(today);
}

LedgerTotals AccountLedger::totals_since(double since) const {
  std::vector<LedgerFill> recent;
  for (const LedgerFill& fill : fills())
    if (fill.time >= since) recent.push_back(fill);
  return sum_of(recent);
}

std::vector<LedgerFill> AccountLedger::fills() const {
  std::lock_guard lock(mutex_);
  return fills_;
}

}  // namespace campaign_desk

#pragma once

// What an account's quoting costs: each fill a quote met and the hedge that
// closed it, their fees and the realised result, summed. The exchange's
// answers the engine reads give neither fill prices nor fees, so the fill is
// taken at the position's entry price, the hedge at the mark the pass read
// just before it, and the fees at the documented rates: estimates; the equity the balance answers give checks the sum,
// and what it does not explain (funding, the estimates' error) is its own figure.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/session_events.h"

namespace campaign_desk {

struct FeeRates {
  double maker = 0.0001;  // a resting quote that is filled
  double taker = 0.0004;  // an order filled on arrival (the hedge)
};

// One fill and its hedge. `qty` is the position the fill opened (above 0
// long: a buy quote was filled).
struct LedgerFill {
  double time = 0;  // of the hedge
  double qty = 0;
  double fill_price = 0;
  double hedge_price = 0;
  double fill_fee = 0;
  double hedge_fee = 0;
  double realised = 0;  // (hedge − fill) × qty, before fees
  double cost() const { return fill_fee + hedge_fee - realised; }
};

// The fill and hedge of `qty` at those prices, with the rates' fees.
LedgerFill cost_of_fill(double qty, double fill_price, double hedge_price, const FeeRates& rates);

struct LedgerTotals {
  std::int64_t fills = 0;
  double fees_usd = 0;
  double realised_usd = 0;
  double cost_usd = 0;  // fees less the realised result
  std::optional<double> equity_start;
  std::optional<double> equity;  // the last one read
  // The change of equity the ledger does not explain: equity change less
  // the realised result plus the fees (0 while no equity was read twice).
  double unattributed_usd = 0;
};

// The UTC midnight that begins the day holding `time` (seconds since the epoch).
double utc_day_start(double time);

// The cost of an account's fills on one UTC day: those its grinder hedged,
// and those of its sessions before that grinder (carried over from the
// history, so that a restart does not begin the day's count afresh).
struct DayCost {
  double day_start = 0;  // utc_day_start of the day
  double session_usd = 0;
  double carried_usd = 0;
  double total_usd() const { return session_usd + carried_usd; }
};

// USD per 1,000 points, or nothing before any point.
std::optional<double> cost_per_1000_points(double cost_usd, double points);

// What the points earned are worth at `usd_per_1000_points`, less the cost.
double net_usd(double points, double cost_usd, double usd_per_1000_points);

// Whether a cost (a sum of fees and losses, each rounded in binary) has
// reached a limit the user set in cents: two fills of $0.25 reach $0.50.
inline bool cost_reaches(double cost_usd, double limit_usd) { return cost_usd >= limit_usd - 1e-9; }

// The ledger of one account, fed with its session's events; safe from any
// thread.
class AccountLedger {
 public:
  explicit AccountLedger(FeeRates rates = {}) : rates_(rates) {}

  void record(const SessionEvent& event, double now);
  LedgerTotals totals() const;
  // The fills hedged on the UTC day that holds `now`, summed the same way.
  LedgerTotals day_totals(double now) const;
  // The fills hedged at `since` or later, summed the same way.
  LedgerTotals totals_since(double since) const;
  std::vector<LedgerFill> fills() const;

 private:
  const FeeRates rates_;
  mutable std::mutex mutex_;
  std::optional<events::PositionFound> open_;  // seen, not yet hedged
  std::vector<LedgerFill> fills_;
  std::optional<double> equity_start_;
  std::optional<double> equity_;
};

}  // namespace campaign_desk

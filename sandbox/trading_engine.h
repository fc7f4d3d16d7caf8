#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/account.h"
#include "sandbox/account_events.h"
#include "sandbox/market.h"

namespace campaign_desk::sandbox {

// What became of a new order. A status of 200 means submitted: the order
// may still have been rejected during matching (a post-only order that would
// cross) and then carries the status "rejected".
struct OrderOutcome {
  int http_status = 200;  // 200, or 400 (not allowed) / 403 (margin)
  std::string message;
  std::optional<Order> order;
};

// Orders, fills, positions and margin of one account against the sandbox's
// market: every account trades with the market at the mark price, never with
// another account. The caller holds the account's lock; changes are appended
// to `events` when it is given.
class TradingEngine {
 public:
  TradingEngine(const MarketDirectory& markets, int default_leverage, double maker_fee_rate = 0,
                double taker_fee_rate = 0);

  // Checks margin and reduce-only, then matches: market and crossing limit
  // orders fill at the mark price (post-only ones are rejected instead); "ioc"
  // leftovers are cancelled; other limit orders rest.
  OrderOutcome submit(AccountBook& book, const NewOrder& request, std::int64_t id, double now,
                      std::vector<AccountEvent>* events) const;

  // Cancels an open order; false when the account has no open order of that id.
  bool cancel(AccountBook& book, std::int64_t id, double now, std::vector<AccountEvent>* events) const;

  // Fills, at their own prices, the resting orders of `market` that the mark
  // price has reached.
  void fill_crossed(AccountBook& book, Market& market, double now, std::vector<AccountEvent>* events) const;

  // Sets the leverage of a symbol; an error message when the open positions
  // and orders would then need more margin than the account has.
  std::optional<std::string> set_leverage(AccountBook& book, const std::string& symbol, int leverage,
                                          std::vector<AccountEvent>* events) const;

  MarginFigures margin(const AccountBook& book) const { return book.margin(markets_, default_leverage_); }
  int default_leverage() const { return default_leverage_; }

 private:
  // Fills up to `qty_units` of the order at `price_units` (reduce-only orders
  // never more than the position) and charges its fee, the maker's when the
  // order rested; returns the quantity filled.
  std::int64_t execute(AccountBook& book, Order& order, std::int64_t qty_units, std::int64_t price_units,
                       Market& market, double now, bool maker, std::vector<AccountEvent>* events) const;
  void close_order(AccountBook& book, Order order, const Market& market, std::vector<AccountEvent>* events) const;
  void publish_balance(const AccountBook& book, std::vector<AccountEvent>* events) const;

  const MarketDirectory& markets_;
  int default_leverage_;
  double maker_fee_rate_;
  double taker_fee_rate_;
};

}  // namespace campaign_desk::sandbox

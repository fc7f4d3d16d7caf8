/*
 * Checks, fills, rests and cancels the orders of one account, working on the AccountBook the
 * caller passes in and keeping no account state of its own. submit either finishes an order at
 * once or leaves it in open_orders, where fill_crossed or cancel later picks it up. Fills go
 * through execute, which updates position, cash and order together; finished orders go through
 * close_order, which publishes and archives them. For a filled order the events therefore come as
 * position, order, then balance.
 */
#include "sandbox/trading_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sandbox/fixed_decimal.h"
#include "sandbox/records.h"

namespace campaign_desk::sandbox {
namespace {

// Absolute slack for rounding in double arithmetic: an order needing 100.0000000001 with 100
// available still passes.
constexpr double kMarginTolerance = 1e-9;

int sign(std::int64_t value) { return (value > 0) - (value < 0); }
std::int64_t abs_units(std::int64_t value) { return value < 0 ? -value : value; }

// Equality counts as crossing. With the mark at 100, a limit buy at 100 or 105 crosses, and a
// limit sell at 105 does not.
bool crosses(const Order& order, std::int64_t mark_units) {
  if (order.type == OrderType::market) return true;
  return order.side == Side::buy ? order.price_units >= mark_units : order.price_units <= mark_units;
}

}  // namespace

TradingEngine::TradingEngine(const MarketDirectory& markets, int default_leverage, double maker_fee_rate,
                             double taker_fee_rate)
    : markets_(markets),
      default_leverage_(default_leverage),
      maker_fee_rate_(maker_fee_rate),
      taker_fee_rate_(taker_fee_rate) {}

// The figures are computed from the book at the moment of the call, so call this after the book
// has been changed.
void TradingEngine::publish_balance(const AccountBook& book, std::vector<AccountEvent>* events) const {
  if (events) events->push_back({AccountEvent::Kind::balance, book.address, balance_record(margin(book))});
}

OrderOutcome TradingEngine::submit(AccountBook& book, const NewOrder& request, std::int64_t id, double now,
                                   std::vector<AccountEvent>* events) const {
  Market* market = markets_.find(request.symbol);
  if (!market) return {400, "unknown symbol: " + request.symbol, std::nullopt};
  const std::int64_t mark = market->mark_units();
  const int direction = request.side == Side::buy ? 1 : -1;
  const auto held = book.positions.find(request.symbol);
  const std::int64_t position_units = held == book.positions.end() ? 0 : held->second.qty_units;

  // Reduce-only orders skip the margin check; they must face an existing position of the opposite
  // sign.
  if (request.reduce_only) {
    if (position_units == 0) return {400, "reduce-only order: there is no position to reduce", std::nullopt};
    if (sign(position_units) == direction)
      return {400, "reduce-only order would increase the position", std::nullopt};
  } else {
    const int leverage = book.leverage_for(request.symbol, default_leverage_);
    const std::int64_t price_units = request.type == OrderType::limit ? request.price_units : mark;
    // Margin is the order's value divided by leverage: 2 units of quantity at price 100 with
    // leverage 10 need 20. A limit order is valued at its own limit price, even if it would fill
    // at the mark.
    const double needed = market->qty(request.qty_units) * market->price(price_units) / leverage;
    const double available = margin(book).available;
    if (needed > available + kMarginTolerance)
      return {403,
              "insufficient margin: the order needs " + format_amount(needed, 2) + " USD at leverage " +
                  std::to_string(leverage) + ", cross_available is " + format_amount(available, 2) + " USD",
              std::nullopt};
  }

  Order order;
  order.id = id;
  order.cl_ord_id = request.cl_ord_id;
  order.symbol = request.symbol;
  order.side = request.side;
  order.type = request.type;
  order.time_in_force = request.time_in_force;
  order.reduce_only = request.reduce_only;
  order.price_units = request.type == OrderType::limit ? request.price_units : 0;
  order.qty_units = request.qty_units;
  order.created_at = now;
  order.updated_at = now;

  if (crosses(order, mark)) {
    // Decided before execute, so a rejected post-only order leaves position and cash untouched.
    // Market orders always cross, so one marked alo ends here too.
    if (order.time_in_force == TimeInForce::alo) {
      order.status = OrderStatus::rejected;
      order.reason = "post-only order would cross the mark price";
    } else {
      // Fills at the mark, not at the limit price, and at the taker rate. Only the reduce-only cap
      // can leave a rest: selling 5 against a long of 3 fills 3 and cancels 2.
      execute(book, order, order.qty_units, mark, *market, now, false, events);
      if (order.remaining_units() > 0) {
        order.status = OrderStatus::canceled;
        order.reason = order.reduce_only ? "reduce-only: the rest exceeds the position" : "not filled at once";
      }
    }
    close_order(book, order, *market, events);
    if (order.filled_units > 0) publish_balance(book, events);
    return {200, "success", order};
  }
  if (order.time_in_force == TimeInForce::ioc) {
    order.status = OrderStatus::canceled;
    order.reason = "ioc order not marketable";
    close_order(book, order, *market, events);
    return {200, "success", order};
  }
  // The order rests with its default status, open, until fill_crossed or cancel removes it.
  book.open_orders[order.id] = order;
  if (events) events->push_back({AccountEvent::Kind::order, book.address, order_record(order, *market)});
  publish_balance(book, events);
  return {200, "success", order};
}

bool TradingEngine::cancel(AccountBook& book, std::int64_t id, double now, std::vector<AccountEvent>* events) const {
  const auto it = book.open_orders.find(id);
  if (it == book.open_orders.end()) return false;
  // Moved out first, because erasing destroys the stored order.
  Order order = std::move(it->second);
  book.open_orders.erase(it);
  order.status = OrderStatus::canceled;
  order.reason = "cancelled by request";
  order.updated_at = now;
  if (const Market* market = markets_.find(order.symbol)) {
    close_order(book, std::move(order), *market, events);
    publish_balance(book, events);
  }
  return true;
}

void TradingEngine::fill_crossed(AccountBook& book, Market& market, double now,
                                 std::vector<AccountEvent>* events) const {
  // Read once, so that each order in this pass is compared with the same mark although execute
  // records trades on the market.
  const std::int64_t mark = market.mark_units();
  bool changed = false;
  for (auto it = book.open_orders.begin(); it != book.open_orders.end();) {
    Order& order = it->second;
    if (order.symbol != market.spec().name || !crosses(order, mark)) {
      ++it;
      continue;
    }
    // Resting orders fill at their own limit price and the maker rate: a buy at 95 fills at 95
    // even when the mark has dropped to 90. Only limit orders rest, so the price is set.
    execute(book, order, order.remaining_units(), order.price_units, market, now, true, events);
    // Also covers a reduce-only order whose position has gone or changed sides: execute fills
    // nothing and the whole order is cancelled.
    if (order.remaining_units() > 0) {
      order.status = OrderStatus::canceled;
      order.reason = "reduce-only: the rest exceeds the position";
    }
    // `order` refers into the map, so it is moved out before the erase, which also yields the next
    // iterator.
    Order closed = std::move(order);
    it = book.open_orders.erase(it);
    close_order(book, std::move(closed), market, events);
    changed = true;
  }
  if (changed) publish_balance(book, events);
}

std::optional<std::string> TradingEngine::set_leverage(AccountBook& book, const std::string& symbol, int leverage,
                                                       std::vector<AccountEvent>* events) const {
  const int before = book.leverage_for(symbol, default_leverage_);
  // Stored before the check because margin reads leverage from the book; the old value is put back
  // if the account falls short. Only a lowering is checked.
  book.leverage[symbol] = leverage;
  if (leverage < before && margin(book).available < -kMarginTolerance) {
    book.leverage[symbol] = before;
    return "leverage " + std::to_string(leverage) + " needs more margin than the account has";
  }
  if (const auto held = book.positions.find(symbol); held != book.positions.end() && events)
    if (const Market* market = markets_.find(symbol))
      events->push_back({AccountEvent::Kind::position, book.address, position_record(held->second, *market, leverage)});
  publish_balance(book, events);
  return std::nullopt;
}

std::int64_t TradingEngine::execute(AccountBook& book, Order& order, std::int64_t qty_units,
                                    std::int64_t price_units, Market& market, double now, bool maker,
                                    std::vector<AccountEvent>* events) const {
  // Creates an empty position when there is none, so each way out of this method erases an entry
  // whose quantity is zero.
  Position& position = book.positions[order.symbol];
  if (order.reduce_only) {
    const bool reduces = position.qty_units != 0 && sign(position.qty_units) != order.direction();
    qty_units = reduces ? std::min(qty_units, abs_units(position.qty_units)) : 0;
  }
  if (qty_units <= 0) {
    if (position.qty_units == 0) book.positions.erase(order.symbol);
    return 0;
  }

  const double price = market.price(price_units);
  const double qty = market.qty(qty_units);
  const std::int64_t held = position.qty_units;
  if (held == 0) {
    position.symbol = order.symbol;
    position.entry_price = price;
    position.opened_at = now;
  } else if (sign(held) == order.direction()) {
    const double held_qty = std::fabs(market.qty(held));
    // Average weighted by quantity: 2 held at 100 plus 1 at 130 gives (200 + 130) / 3 = 110.
    position.entry_price = (held_qty * position.entry_price + qty * price) / (held_qty + qty);
  } else {
    const std::int64_t closing_units = std::min(abs_units(held), qty_units);
    // The sign makes falling prices a gain for shorts. Long 3 at 100 and selling 5 at 110 closes 3
    // for a profit of 30, then leaves a short of 2 entered at 110. A partial close keeps the entry
    // price.
    const double pnl = market.qty(closing_units) * (price - position.entry_price) * sign(held);
    book.cash += pnl;
    position.realized_pnl += pnl;
    if (qty_units > abs_units(held)) {  // turns over: the rest opens the other way
      position.entry_price = price;
      position.opened_at = now;
    }
  }
  position.qty_units += order.direction() * qty_units;
  position.updated_at = now;

  const double fee = qty * price * (maker ? maker_fee_rate_ : taker_fee_rate_);
  book.cash -= fee;
  order.fees += fee;
  order.maker = maker;

  // Taken before filled_units grows, as the average needs the old weight; on a first fill it is 0
  // and the average is just the price.
  const double filled_before = market.qty(order.filled_units);
  order.average_fill_price = (filled_before * order.average_fill_price + qty * price) / (filled_before + qty);
  order.filled_units += qty_units;
  order.updated_at = now;
  if (order.remaining_units() == 0) order.status = OrderStatus::filled;
  market.record_trade(price_units);

  // Published before the erase below, so a full close is still reported, with a quantity of zero.
  if (events)
    events->push_back({AccountEvent::Kind::position, book.address,
                       position_record(position, market, book.leverage_for(order.symbol, default_leverage_))});
  if (position.qty_units == 0) book.positions.erase(order.symbol);
  return qty_units;
}

void TradingEngine::close_order(AccountBook& book, Order order, const Market& market,
                                std::vector<AccountEvent>* events) const {
  // The record is made before the order is moved into the archive.
  if (events) events->push_back({AccountEvent::Kind::order, book.address, order_record(order, market)});
  book.archive(std::move(order));
}

}  // namespace campaign_desk::sandbox

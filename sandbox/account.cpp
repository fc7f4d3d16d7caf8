/*
 * Computes what one account's book can answer about itself: the leverage of a symbol, an order by
 * either id, and margin figures at the current marks. Orders sit in the open map until archive()
 * moves a copy into a bounded history, and lookups search both. Returned pointers point into those
 * containers, so use them only under the account's mutex.
 */
#include "sandbox/account.h"

#include <cmath>

namespace campaign_desk::sandbox {
namespace {

// About 250 bytes each: with a thousand busy accounts, 500 apiece is some
// 125 MB once they have all filled up.
constexpr std::size_t kClosedOrdersKept = 500;

}  // namespace

int AccountBook::leverage_for(const std::string& symbol, int default_leverage) const {
  const auto it = leverage.find(symbol);
  return it == leverage.end() ? default_leverage : it->second;
}

const Order* AccountBook::find_order(std::int64_t id) const {
  if (const auto it = open_orders.find(id); it != open_orders.end()) return &it->second;
  for (auto it = closed_orders.rbegin(); it != closed_orders.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

const Order* AccountBook::find_order_by_client_id(const std::string& cl_ord_id) const {
  // An empty id would otherwise match the first order stored without one.
  if (cl_ord_id.empty()) return nullptr;
  for (const auto& [id, order] : open_orders)
    if (order.cl_ord_id == cl_ord_id) return &order;
  // Newest first, so a reused client id finds its latest closed order.
  for (auto it = closed_orders.rbegin(); it != closed_orders.rend(); ++it)
    if (it->cl_ord_id == cl_ord_id) return &*it;
  return nullptr;
}

void AccountBook::archive(Order order) {
  closed_orders.push_back(std::move(order));
  if (closed_orders.size() > kClosedOrdersKept) closed_orders.pop_front();
}

MarginFigures AccountBook::margin(const MarketDirectory& markets, int default_leverage) const {
  MarginFigures figures;
  figures.cash = cash;
  for (const auto& [symbol, position] : positions) {
    const Market* market = markets.find(symbol);
    if (!market) continue;
    const double qty = market->qty(position.qty_units);
    const double price = market->mark_price();
    // The sign of qty carries the side: at 10x, 0.5 entered at 100 and marked at 110 gives +5 here
    // and 5.5 of margin; -0.5 gives -5 and the same margin.
    figures.unrealized_pnl += qty * (price - position.entry_price);
    figures.position_margin += std::fabs(qty) * price / leverage_for(symbol, default_leverage);
  }
  for (const auto& [id, order] : open_orders) {
    const Market* market = markets.find(order.symbol);
    if (order.reduce_only || !market) continue;
    figures.order_margin += market->qty(order.remaining_units()) * market->price(order.price_units) /
                            leverage_for(order.symbol, default_leverage);
  }
  figures.equity = figures.cash + figures.unrealized_pnl;
  figures.available = figures.equity - figures.position_margin - figures.order_margin;
  return figures;
}

}  // namespace campaign_desk::sandbox

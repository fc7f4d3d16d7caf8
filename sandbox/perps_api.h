#pragma once

#include <variant>

#include "sandbox/api_support.h"
#include "sandbox/exchange_core.h"

namespace campaign_desk::sandbox {

// A new order's body checked as "/api/new_order" checks it (symbol, side,
// type, precision, size and price bounds): the order in whole steps, or the
// 400 answer naming what is wrong. Also used by the in-process lab exchange,
// so both refuse the same orders.
std::variant<NewOrder, Reply> read_new_order(const MarketDirectory& markets, const Json& body);

// The perpetuals REST interface ("/api/..."): market data, balance,
// positions, orders, leverage and the maker-hours query.
class PerpsApi {
 public:
  explicit PerpsApi(ExchangeCore& core) : core_(core) {}
  Handled handle(const RecordedRequest& request, const Target& target);

  // Also what the order stream's "new_order" and "cancel_order" do.
  Reply new_order(const Caller& caller, const RecordedRequest& request, const Json& body);
  Reply cancel_order(const Caller& caller, const RecordedRequest& request, const Json& body);

 private:
  // Public market data (no token needed).
  Reply symbol_info();
  Reply symbol_price(const Target& target);
  Reply depth_book(const Target& target);

  // Signed-in calls.
  Reply balance(const Caller& caller);
  Reply positions(const Caller& caller, const Target& target);
  Reply open_orders(const Caller& caller, const Target& target);
  Reply query_order(const Caller& caller, const Target& target);
  Reply maker_uptime(const Caller& caller);
  Reply change_leverage(const Caller& caller, const RecordedRequest& request, const Json& body);
  Reply cancel_orders(const Caller& caller, const RecordedRequest& request, const Json& body);

  ExchangeCore& core_;
};

}  // namespace campaign_desk::sandbox

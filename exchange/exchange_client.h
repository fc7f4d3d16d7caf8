#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "common/json.h"
#include "exchange/exchange_records.h"

namespace campaign_desk {

// The market every operation trades when the caller names none.
inline constexpr const char* kDefaultSymbol = "BTC-USD";

// Arguments of a new order, named as the exchange names them.
struct OrderRequest {
  std::string symbol = kDefaultSymbol;
  std::string side;        // "buy" or "sell"
  std::string order_type;  // "limit" or "market"
  std::string qty;         // decimal text, sent unchanged
  std::optional<std::string> price;  // decimal text; absent or empty sends no price
  std::string time_in_force = "alo";
  bool reduce_only = false;
  std::optional<std::string> cl_ord_id;  // absent or empty sends none
  // Once this is requested the order is no longer wanted: a request still
  // waiting for its turn then fails unsent (a quote must not go out after
  // its account's stop cancelled the others).
  std::stop_token unwanted_after;
};

// How an account's requests fare against the exchange's limits.
struct RequestFlow {
  std::uint64_t refused = 0;  // answers of 429 Too Many Requests so far
  // How much slower than full pace the account's passes should go so that
  // the accounts of its egress fit its budget (1: they fit).
  double pace_factor = 1;
};

// The exchange operations the quoting engine uses. StandXAPI implements it
// over REST; unit tests use a scripted fake. Every operation returns the
// answer read into its record (exchange_records.h), which keeps the decoded
// JSON as well, and throws a RequestError kind when the request fails.
// Implementations accept calls from several threads at once.
//
// Default arguments bind to the type a call is made through, so every
// implementation repeats these defaults (kDefaultSymbol) on its overrides.
class ExchangeClient {
 public:
  virtual ~ExchangeClient() = default;

  virtual SymbolPrice get_symbol_price(const std::string& symbol = kDefaultSymbol) = 0;
  virtual Balance get_balance() = 0;
  virtual LeverageAnswer set_leverage(int leverage, const std::string& symbol = kDefaultSymbol) = 0;
  virtual Positions get_positions(const std::string& symbol = kDefaultSymbol) = 0;
  virtual OpenOrders get_open_orders(const std::string& symbol = kDefaultSymbol) = 0;
  virtual OrderAnswer create_order(const OrderRequest& order) = 0;
  virtual CancelAnswer cancel_all_orders(const std::string& symbol = kDefaultSymbol) = 0;
  // One order by the id the open orders give it (cancel_order); the symbol
  // names the market the order rests on.
  virtual CancelAnswer cancel_order(const std::string& symbol, std::int64_t order_id) = 0;
  virtual OrderAnswer close_position(const std::string& symbol = kDefaultSymbol,
                              const std::optional<std::string>& qty = std::nullopt) = 0;
  virtual MakerPoints get_maker_points() = 0;
  virtual MakerHours get_maker_hours() = 0;

  // A stop is about to cancel the account's orders: the next refusal of its
  // sign-in (401) signs in again at once, even while renewals are backing
  // off, so that orders are not left behind for want of a token. Nothing to
  // do for a client that does not sign in.
  virtual void renew_at_next_refusal() {}

  // The account's refusals and pace; a client without budgets has neither.
  virtual RequestFlow request_flow() const { return {}; }
  // Time the calling thread has waited for turns to send, added up: the
  // part of a call's duration that was not the exchange's.
  virtual std::chrono::nanoseconds turn_wait_on_this_thread() const { return std::chrono::nanoseconds(0); }
};

}  // namespace campaign_desk

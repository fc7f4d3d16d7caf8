#pragma once

#include "sandbox/api_support.h"
#include "sandbox/exchange_core.h"
#include "sandbox/server_state.h"

namespace campaign_desk::sandbox {

// The perpetuals REST interface ("/api/..."): market data, balance,
// positions, orders (read as `read_new_order` reads them), leverage and the
// maker-hours query.
class PerpsApi {
 public:
  explicit PerpsApi(ServerState& server) : core_(server.core()), server_(server) {}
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
  ServerState& server_;
};

}  // namespace campaign_desk::sandbox

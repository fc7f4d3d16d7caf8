#pragma once

#include <string>

#include "sandbox/api_support.h"
#include "sandbox/exchange_core.h"
#include "sandbox/rate_limits.h"
#include "sandbox/sandbox_control.h"
#include "sandbox/server_state.h"

namespace campaign_desk::sandbox {

// The control endpoint ("/sandbox/..." on the perpetuals origin), for fault
// and load tests run against the sandbox_exchange program. Every call needs
// the header "X-Sandbox-Control-Token" with the control token; without a
// configured token the endpoint does not exist (404).
//
//   GET    /sandbox/state                          markets, clock, accounts
//   GET    /sandbox/account?address=0x...          one account in full, with its recent fills
//   POST   /sandbox/faults          {fault}        adds a fault, answers its "id"
//   DELETE /sandbox/faults[?id=N]                  removes one fault, or all and the order rejections
//   POST   /sandbox/reject_orders   {"count", "code", "message", "http_status"}
//   POST   /sandbox/mark_price      {"symbol", "price"}
//   POST   /sandbox/price_path      {"symbol", "points": [{"after_seconds", "price"}, ...]}
//   POST   /sandbox/volatility      {"symbol" (optional), "bps"}
//   POST   /sandbox/advance         {"seconds"}    manual clock only
//   POST   /sandbox/balance         {"address", "cash"}
//   POST   /sandbox/revoke_tokens   {"address"}    ends every token of the wallet, answers "revoked"
//   GET    /sandbox/rate_limits                    the limits in force, and per source address and
//                                                  wallet what was accepted and refused (429)
//   DELETE /sandbox/rate_limits                    clears those counts (the limits' state stays)
//
// Sign-in can be refused for a while with a fault on the path
// "/v1/offchain/prepare-signin" (or "/v1/offchain/login"), removed later.
class ControlApi {
 public:
  ControlApi(ServerState& server, SandboxControl& control, RateLimiter& limiter, std::string token);

  static bool is_control_path(const std::string& path) { return path.rfind("/sandbox/", 0) == 0; }
  Reply handle(const RecordedRequest& request) const;

 private:
  Reply route(const RecordedRequest& request, const Target& target) const;

  ExchangeCore& core_;
  ServerState& server_;
  SandboxControl& control_;
  RateLimiter& limiter_;
  std::string token_;
};

}  // namespace campaign_desk::sandbox

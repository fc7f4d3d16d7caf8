#pragma once

#include "sandbox/api_support.h"
#include "sandbox/exchange_core.h"
#include "sandbox/server_state.h"

namespace campaign_desk::sandbox {

// The off-chain account service ("/v1/offchain/..."): wallet sign-in and the
// maker-points query.
class OffchainApi {
 public:
  explicit OffchainApi(ServerState& server) : core_(server.core()), server_(server) {}
  Handled handle(const RecordedRequest& request, const Target& target);

 private:
  Handled prepare_signin(const RecordedRequest& request, const Target& target);
  Handled login(const RecordedRequest& request, const Target& target);
  Handled maker_points(const RecordedRequest& request);

  ExchangeCore& core_;
  ServerState& server_;
};

// Sign-in failures answer {"success": false, "code", "message"} (no token).
Reply sign_in_refusal(int status, const std::string& message);

}  // namespace campaign_desk::sandbox

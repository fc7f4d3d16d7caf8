/*
 * Builds the servers' shared state from the core's settings and supplies its wall time, from the
 * configured clock when one is set and the system clock otherwise.
 */
#include "sandbox/server_state.h"

namespace campaign_desk::sandbox {

ServerState::ServerState(ExchangeCore& core)
    : core_(core),
      sign_in_([this] { return wall_now(); }, core_.settings().nonce_ttl_seconds, "sandbox.campaign-desk.local"),
      faults_(core_.settings().seed ^ 0x5eed),
      request_log_(core_.settings().request_log_limit, core_.settings().request_log_bytes) {}

double ServerState::wall_now() const {
  const SandboxSettings& config = core_.settings();
  return config.wall_clock ? config.wall_clock() : system_wall_time();
}

}  // namespace campaign_desk::sandbox

#pragma once

namespace campaign_desk::testing {

// A loopback TCP port that was free a moment ago (for programs that must be
// told their port, such as the proxies started by tests).
int pick_free_port();

}  // namespace campaign_desk::testing

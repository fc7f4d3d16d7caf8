#pragma once

#include <functional>
#include <vector>

#include "accounts/account_manager.h"
#include "gui/window_context.h"

namespace campaign_desk::gui {

// The tail of a stop, for a background thread once the stops of its sessions
// have returned: waits for their workers, asks the exchange what is left and,
// unless all is clean, posts one warning box naming the accounts. Holds
// nothing of the window but the context's shared services.
using StopReporter = std::function<void(const std::vector<SessionRecord>&)>;
StopReporter make_stop_reporter(const WindowContext& context);

}  // namespace campaign_desk::gui

#pragma once

#include "accounts/fleet_loss_limit.h"
#include "accounts/next_day_restart.h"
#include "gui/window_context.h"

namespace campaign_desk::gui {

class ControlPage;

// The window's watch over the daily loss limits, on the user-interface
// thread once a second: when the fleet's costs of the UTC day reach
// fleet_max_daily_loss_usd, every account stops as the stop button stops
// them (the reason in the log, the alerts and the status bar); after the
// next UTC midnight the accounts a daily limit stopped start again when
// their settings hold restart_next_utc_day.
class FleetWatch {
 public:
  FleetWatch(const WindowContext& context, ControlPage& control);

  void check();
  void check(double now);  // wall time, seconds since the epoch

 private:
  const WindowContext context_;
  ControlPage& control_;
  FleetLossLimit limit_;
  NextDayRestarts restarts_;
};

}  // namespace campaign_desk::gui

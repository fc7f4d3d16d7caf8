#pragma once

#include "gui/window_context.h"

namespace campaign_desk::gui {

class AccountsPage;
class ControlPage;
class MonitorPage;
class StrategyPage;

// The once-a-second refresh of the live figures: the monitor's counters (the
// cost ones valuing points by the strategy tab's option), the statistics table, the account states and the run status. The points total
// is summed anew only every `points_interval` seconds (and after a start).
class LiveFigures {
 public:
  static constexpr double kTotalPointsUpdateInterval = 600;

  LiveFigures(const WindowContext& context, AccountsPage& accounts, ControlPage& control, MonitorPage& monitor,
              const StrategyPage& strategy);

  // One refresh; a failure is silent (the next one runs a second later).
  void refresh();
  // Sums the points total (and the maker hours) now and logs them.
  void update_points_now();

  double cached_total_points() const { return cached_total_points_; }
  // Accounts running at the last refresh.
  int running_accounts() const { return running_accounts_; }

 private:
  void refresh_or_throw();

  const WindowContext context_;
  AccountsPage& accounts_;
  ControlPage& control_;
  MonitorPage& monitor_;
  const StrategyPage& strategy_;
  double last_total_points_update_ = 0;
  double cached_total_points_ = 0;
  int running_accounts_ = 0;
};

}  // namespace campaign_desk::gui

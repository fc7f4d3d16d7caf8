#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "accounts/session_registry.h"
#include "engine/account_ledger.h"
#include "engine/session_events.h"

namespace campaign_desk {

// One logged-in account as the fleet's daily loss limit sees it.
struct FleetAccountCost {
  DayCost cost;
  bool running = false;
  double limit_usd = 0;  // the fleet_max_daily_loss_usd its grinder holds (0: off)
};

// The figures of every session of the snapshot that has a grinder.
std::vector<FleetAccountCost> fleet_costs(const std::vector<SessionRecord>& sessions);

struct FleetLimitReached {
  double limit_usd = 0;
  double day_cost_usd = 0;
  std::size_t running_accounts = 0;
};

// Whether every account's cost of the current UTC day, added up (what each
// grinder hedged and what was carried into it from earlier sessions), reached
// the fleet's daily loss limit while accounts run. The limit is the one the
// running grinders were started (or last given settings) with; the lowest
// when they differ. Reached is told once: again only after no account ran
// (the stop it asks for took), so a start on the same day is stopped anew.
class FleetLossLimit {
 public:
  std::optional<FleetLimitReached> judge(const std::vector<FleetAccountCost>& accounts, double now);

 private:
  bool told_ = false;
};

// What a reached fleet limit stops: the running sessions of the snapshot,
// and the event that tells it (whether any of them starts again the next
// day, by its restart_next_utc_day).
struct FleetStop {
  std::vector<SessionRecord> running;
  events::FleetLossLimitStop event;
};
FleetStop fleet_stop_of(const std::vector<SessionRecord>& sessions, const FleetLimitReached& reached);

}  // namespace campaign_desk

/*
 * Adds up what the accounts cost today and reports once when a shared limit is reached. The
 * figures go from fleet_costs through FleetLossLimit::judge, and its result goes to fleet_stop_of,
 * which picks the sessions to stop. The same FleetLossLimit has to be kept between calls, since
 * told_ is its only memory of having reported.
 */
#include "accounts/fleet_loss_limit.h"

#include <algorithm>

namespace campaign_desk {

std::vector<FleetAccountCost> fleet_costs(const std::vector<SessionRecord>& sessions) {
  std::vector<FleetAccountCost> costs;
  for (const SessionRecord& session : sessions) {
    if (!session.dual_grinder) continue;
    const DualCampaignGrinder& grinder = *session.dual_grinder;
    costs.push_back({grinder.day_cost(), grinder.running(), grinder.settings().fleet_max_daily_loss_usd});
  }
  return costs;
}

std::optional<FleetLimitReached> FleetLossLimit::judge(const std::vector<FleetAccountCost>& accounts, double now) {
  std::optional<double> limit;
  std::size_t running = 0;
  for (const FleetAccountCost& account : accounts) {
    if (!account.running) continue;
    ++running;
    if (account.limit_usd > 0 && (!limit || account.limit_usd < *limit)) limit = account.limit_usd;
  }
  if (running == 0) told_ = false;
  if (!limit) return std::nullopt;

  const double today = utc_day_start(now);
  double day_cost = 0;
  // Stopped accounts count here although their limits do not: with a running account at 20 and
  // limit 30, and a stopped one at 12, 32 is judged against 30.
  for (const FleetAccountCost& account : accounts)
    if (account.cost.day_start == today) day_cost += account.cost.total_usd();
  if (!cost_reaches(day_cost, *limit)) {
    told_ = false;  // a new UTC day began, or an account with costs logged out
    return std::nullopt;
  }
  if (told_) return std::nullopt;
  told_ = true;
  return FleetLimitReached{*limit, day_cost, running};
}

FleetStop fleet_stop_of(const std::vector<SessionRecord>& sessions, const FleetLimitReached& reached) {
  FleetStop stop;
  for (const SessionRecord& session : sessions)
    if (session.dual_grinder && session.dual_grinder->running()) stop.running.push_back(session);
  const bool restart = std::any_of(stop.running.begin(), stop.running.end(), [](const SessionRecord& session) {
    return session.dual_grinder->settings().restart_next_utc_day;
  });
  // Counted from this snapshot, which may differ from the one judge saw.
  stop.event = {reached.limit_usd, reached.day_cost_usd, stop.running.size(), restart};
  return stop;
}

}  // namespace campaign_desk

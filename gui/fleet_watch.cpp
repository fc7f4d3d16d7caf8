/*
 * Each check reads one snapshot of the sessions and judges it twice: first the fleet's costs
 * against their limit, then which accounts are due to start again. A reached limit is noted for
 * the restarts, reported as an event and shown before the accounts are stopped.
 */
#include "gui/fleet_watch.h"

#include <fmt/format.h>

#include "common/clock.h"
#include "gui/control_page.h"
#include "gui/theme.h"

namespace campaign_desk::gui {

FleetWatch::FleetWatch(const WindowContext& context, ControlPage& control) : context_(context), control_(control) {}

void FleetWatch::check() { check(system_clock()->wall_time()); }

void FleetWatch::check(double now) {
  const std::vector<SessionRecord> sessions = context_.account_manager->get_all_sessions();
  if (const auto reached = limit_.judge(fleet_costs(sessions), now)) {
    const FleetStop stop = fleet_stop_of(sessions, *reached);
    // stop.running comes from the snapshot read before stop_all, so the accounts are recorded
    // before the stop changes their state.
    restarts_.note_fleet_stop(stop.running, now);
    context_.events->on_event("", stop.event);
    const QString reason = q(fmt::format("⛔ 全部账户每日亏损上限：今日（UTC）${:.2f} ≥ ${:.2f}，已停止所有账户",
                                         reached->day_cost_usd, reached->limit_usd));
    context_.set_status(reason);
    control_.stop_all(reason);
  }
  const std::vector<SessionRecord> due = restarts_.due(sessions, now);
  for (const SessionRecord& session : due) context_.log(next_day_restart_line(session.account.name));
  control_.restart(due);
}

}  // namespace campaign_desk::gui

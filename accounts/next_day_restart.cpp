/*
 * Remembers, per wallet, the run that a daily loss limit stopped, and hands its session back once
 * a later UTC day has begun. Fleet stops are reported through note_fleet_stop, while due finds the
 * grinders' own limit stops by reading their state. Starting the returned sessions is left to the
 * caller.
 */
#include "accounts/next_day_restart.h"

#include <unordered_set>

#include <fmt/format.h>

#include "engine/account_ledger.h"

namespace campaign_desk {

std::string next_day_restart_line(const std::string& account_name) {
  return fmt::format("🔄 新的 UTC 日：{} 此前因每日亏损上限停止，按次日自动重启重新启动", account_name);
}

void NextDayRestarts::note_fleet_stop(const std::vector<SessionRecord>& stopped, double now) {
  for (const SessionRecord& session : stopped) {
    if (!session.dual_grinder) continue;
    // Must be read while the grinder still runs, since one that has already stopped is passed
    // over.
    const GrinderRunState state = session.dual_grinder->state();
    if (!state.running) continue;  // stopped before, by something else
    stopped_[session.wallet_address] = Stopped{session.dual_grinder, state.runs_begun, utc_day_start(now)};
  }
}

std::vector<SessionRecord> NextDayRestarts::due(const std::vector<SessionRecord>& sessions, double now) {
  std::vector<SessionRecord> due;
  std::unordered_set<std::string> present;
  for (const SessionRecord& session : sessions) {
    present.insert(session.wallet_address);
    const auto& grinder = session.dual_grinder;
    if (!grinder) continue;
    const GrinderRunState state = grinder->state();
    auto noted = stopped_.find(session.wallet_address);
    // The run count alone would not do, as another grinder of the same wallet can have reached the
    // same number.
    const bool same_run = noted != stopped_.end() && noted->second.grinder.lock() == grinder &&
                          noted->second.run == state.runs_begun;
    if (state.daily_limit_stop_time > 0 && !same_run) {
      // The day is taken from the stop, not from now: a stop at 23:59 first seen at 00:01 is due
      // at once.
      noted = stopped_.insert_or_assign(session.wallet_address,
                                        Stopped{grinder, state.runs_begun, utc_day_start(state.daily_limit_stop_time)})
                  .first;
    } else if (noted != stopped_.end() && !same_run) {
      // Started since (by the user), or noted of a session before this one.
      // The stopped run itself may still be ending: that is no new start.
      stopped_.erase(noted);
      continue;
    }
    if (noted == stopped_.end() || state.running || noted->second.given) continue;
    // With the setting off the note stays, so switching it on later still makes the run due.
    if (utc_day_start(now) <= noted->second.day_start || !grinder->settings().restart_next_utc_day) continue;
    // Marked rather than erased: the grinder may still report its limit stop, and the next call
    // would note the run afresh and return it again.
    noted->second.given = true;
    due.push_back(session);
  }
  std::erase_if(stopped_, [&](const auto& entry) { return !present.count(entry.first); });
  return due;
}

}  // namespace campaign_desk

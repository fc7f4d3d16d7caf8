#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/session_registry.h"

namespace campaign_desk {

// The user-log line before an account starts again the next day.
std::string next_day_restart_line(const std::string& account_name);

// The accounts a daily loss limit stopped (their own, or the fleet's), kept
// until the next UTC day: then those whose grinder holds
// restart_next_utc_day are due to start again. An account the user started
// since (or logged out, or that logged in anew) is forgotten; a stop by the
// cost-per-points limit is no daily limit and never noted.
class NextDayRestarts {
 public:
  // The running sessions of `stopped`, stopped at `now` by the fleet's limit.
  void note_fleet_stop(const std::vector<SessionRecord>& stopped, double now);

  // Looks over the logged-in sessions: notes the grinders their own daily
  // limit stopped, forgets what no longer stands, and returns the sessions
  // due to start again at `now`, in the order given; each stopped run once
  // (a start that fails is not tried again).
  std::vector<SessionRecord> due(const std::vector<SessionRecord>& sessions, double now);

 private:
  struct Stopped {
    std::weak_ptr<DualCampaignGrinder> grinder;
    std::int64_t run = 0;  // the grinder's runs_begun when that run was stopped
    double day_start = 0;  // of the UTC day of the stop
    bool given = false;    // returned as due: not again for this run
  };
  std::unordered_map<std::string, Stopped> stopped_;  // by wallet
};

}  // namespace campaign_desk

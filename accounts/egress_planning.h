#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "accounts/account_info.h"
#include "accounts/session_actions.h"
#include "exchange/request_budget.h"

namespace campaign_desk {

// What the accounts ask of their egresses, by their proxies, before any of
// them logs in: each egress with its accounts and how many egresses they
// need at the budget's pace. The direct route comes first, then the proxies
// in the order the accounts name them.
std::vector<EgressPlan> plan_egresses(const std::vector<AccountInfo>& accounts, const RequestLimits& limits);

// The user-log lines of a plan: one summary line, and for each egress that
// cannot carry its accounts one line naming it, its accounts and the egresses
// they need.
std::vector<std::string> egress_plan_lines(const std::vector<EgressPlan>& plan, const RequestLimits& limits);

// Writes the plan's lines to the user log.
void log_egress_plan(const std::vector<AccountInfo>& accounts, const RequestLimits& limits, const UserLog& log);

// The time a stop of these egresses' accounts needs: at least `base`, and
// enough for the requests a stop sends (each account's cancels, its worker's
// exit cancel and the question of what is left) on the busiest egress at
// its budget's pace.
std::chrono::seconds stop_time_for(std::chrono::seconds base, const std::vector<EgressPlan>& plan,
                                   const RequestLimits& limits);

}  // namespace campaign_desk

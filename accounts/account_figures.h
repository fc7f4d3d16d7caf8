#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "accounts/account_manager.h"
#include "engine/grinder_activity.h"

namespace campaign_desk {

// Everything one logged-in account has shown and done so far: what the
// history records and the metrics endpoint serves.
struct AccountFigures {
  AccountStatsEntry entry;
  GrinderActivity activity;
  std::int64_t renewals = 0;  // successful renewals of its sign-in
  double mark_price = 0;      // the mark its quotes were last placed around; 0 before the first
  // Whether the exchange's points and maker hours were read yet: before that
  // the statistics show 0 for both, which is no reading.
  bool points_read = false;
  bool maker_hours_read = false;
  // Tells one session from a later one of the same account: the activity
  // counters start again from zero with each session.
  std::weak_ptr<const void> session;
};

// The figures of every logged-in account, in login order.
std::vector<AccountFigures> collect_account_figures(const AccountManager& manager);

}  // namespace campaign_desk

/*
 * Takes a snapshot of the manager's sessions, reading the grinder of each and, where there is one,
 * its auth.
 */
#include "accounts/account_figures.h"

namespace campaign_desk {

std::vector<AccountFigures> collect_account_figures(const AccountManager& manager) {
  std::vector<AccountFigures> figures;
  for (const auto& session : manager.get_all_sessions()) {
    AccountFigures account;
    account.entry = stats_entry_of(session);
    account.activity = session.dual_grinder->activity();
    account.renewals = session.auth ? session.auth->renewal_state().renewals : 0;
    // The state is held as one copy, so the three values below come from the same reading.
    const GrinderRunState state = session.dual_grinder->state();
    account.mark_price = state.current_mark_price;
    // A fetch time of zero stands for no reading yet, which tells a real 0 apart from an unread
    // one.
    account.points_read = state.last_points_fetch_time > 0;
    account.maker_hours_read = state.last_hours_fetch_time > 0;
    // Stored as a weak_ptr, so keeping the figures does not keep the grinder alive.
    account.session = session.dual_grinder;
    figures.push_back(std::move(account));
  }
  return figures;
}

}  // namespace campaign_desk

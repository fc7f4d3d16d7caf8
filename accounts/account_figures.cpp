#include "accounts/account_figures.h"

namespace campaign_desk {

std::vector<AccountFigures> collect_account_figures(const AccountManager& manager) {
  std::vector<AccountFigures> figures;
  for (const auto& session : manager.get_all_sessions()) {
    const auto& grinder = *session.dual_grinder;
    AccountFigures account;
    const auto renewal = session.auth ? session.auth->renewal_state() : RenewalState{};
    account.entry = AccountStatsEntry{session.account.name, session.wallet_address, grinder.running(),
                                      grinder.get_stats(), renewal.failing()};
    account.activity = grinder.activity();
    account.renewals = renewal.renewals;
    account.session = session.dual_grinder;
    figures.push_back(std::move(account));
  }
  return figures;
}

}  // namespace campaign_desk

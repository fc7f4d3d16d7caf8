#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/account_figures.h"
#include "history/history_store.h"

namespace campaign_desk {

// Turns the accounts' running totals into what each interval added. The
// counters start again with every session, so an account whose session
// changed counts from zero.
class IntervalAccumulator {
 public:
  // The figures since the last commit (counts) and as they are now
  // (readings). Changes nothing.
  std::vector<IntervalFigures> take(const std::vector<AccountFigures>& accounts) const;

  // Makes the figures of the last `take` the base of the next one; call
  // once they are stored, so that a failed write loses nothing.
  void commit(const std::vector<AccountFigures>& accounts);

 private:
  struct Base {
    std::weak_ptr<const void> session;
    double two_sided_seconds = 0;  // whole seconds counted so far
    std::int64_t hedges = 0;
    double hedged_btc = 0;
    std::int64_t guard_trips = 0;
    std::int64_t refused_requests = 0;
    std::int64_t renewals = 0;
    double fees_usd = 0;
    double cost_usd = 0;
  };
  Base base_of(const AccountFigures& account) const;

  std::unordered_map<std::string, Base> bases_;  // by wallet
};

}  // namespace campaign_desk

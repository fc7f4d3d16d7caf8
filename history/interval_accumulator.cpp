/*
 * Works out what an interval added by subtracting a per-wallet base from each account's running
 * totals. take and commit both start from base_of, so they agree on when an old base no longer
 * applies. The order is take, store, then commit with the same accounts: committing newer totals
 * would move the base past what was stored, and the difference would never be reported.
 */
#include "history/interval_accumulator.h"

#include <cmath>
#include <stdexcept>

#include "accounts/monitor_figures.h"

namespace campaign_desk {
namespace {

bool same_session(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  // Compares owners, not pointers, so it still works once a session has expired. Two empty
  // pointers count as the same session.
  return !a.owner_before(b) && !b.owner_before(a);
}

// Only std::invalid_argument becomes an empty reading; other exceptions reach the caller.
std::optional<double> points_of(const GrinderStats& stats) {
  try {
    return maker_points_value(stats.maker_points);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

IntervalAccumulator::Base IntervalAccumulator::base_of(const AccountFigures& account) const {
  const auto found = bases_.find(account.entry.wallet);
  // The zero base carries the present session, so commit records the new session along with its
  // counts.
  if (found == bases_.end() || !same_session(found->second.session, account.session)) return Base{account.session};
  return found->second;
}

std::vector<IntervalFigures> IntervalAccumulator::take(const std::vector<AccountFigures>& accounts) const {
  std::vector<IntervalFigures> result;
  result.reserve(accounts.size());
  for (const auto& account : accounts) {
    const Base base = base_of(account);
    const auto& activity = account.activity;
    IntervalFigures figures;
    figures.wallet = account.entry.wallet;
    figures.name = account.entry.name;
    // Before the first fetch the grinder shows 0 for both: nothing known yet.
    // Once read, 0 is a reading like any other.
    if (account.points_read) figures.points = points_of(account.entry.stats);
    if (account.maker_hours_read) figures.maker_hours = account.entry.stats.maker_hours;
    // Whole seconds, the fraction left for the next interval.
    figures.two_sided_seconds = std::floor(activity.two_sided_seconds - base.two_sided_seconds);
    figures.fills = activity.hedges - base.hedges;
    figures.hedged_btc = activity.hedged_btc - base.hedged_btc;
    figures.guard_trips = activity.guard_trips - base.guard_trips;
    figures.refused_requests = activity.refused_requests - base.refused_requests;
    figures.renewals = account.renewals - base.renewals;
    figures.balance = activity.balance;
    figures.fees_usd = activity.fees_usd - base.fees_usd;
    figures.cost_usd = activity.cost_usd - base.cost_usd;
    figures.equity = activity.equity;
    result.push_back(std::move(figures));
  }
  return result;
}

void IntervalAccumulator::commit(const std::vector<AccountFigures>& accounts) {
  for (const auto& account : accounts) {
    Base base = base_of(account);
    // Adds the same floor that take reported. From base 0, a total of 10.7 counts 10; at 21.2 the
    // next interval counts floor(11.2) = 11. Assigning the raw total would drop the 0.7.
    base.two_sided_seconds += std::floor(account.activity.two_sided_seconds - base.two_sided_seconds);
    base.hedges = account.activity.hedges;
    base.hedged_btc = account.activity.hedged_btc;
    base.guard_trips = account.activity.guard_trips;
    base.refused_requests = account.activity.refused_requests;
    base.renewals = account.renewals;
    base.fees_usd = account.activity.fees_usd;
    base.cost_usd = account.activity.cost_usd;
    bases_[account.entry.wallet] = base;
  }
}

}  // namespace campaign_desk

/*
 * Keeps the accounts and drives simulated time over them. Time moves in bounded steps: a step
 * first moves every market, then visits the accounts in turn, so matching sees the prices at the
 * step's end. The same matching can run alone, at the current clock time, once prices were changed
 * otherwise. Both passes walk a copied list of accounts, so the table's lock is free while one
 * account is being changed.
 */
#include "sandbox/exchange_core.h"

#include <algorithm>

namespace campaign_desk::sandbox {

ExchangeCore::ExchangeCore(SandboxSettings settings)
    : settings_(std::move(settings)),
      clock_(settings_.clock, settings_.manual_start_time),
      markets_(settings_.symbols, settings_.seed, settings_.volatility_bps),
      trading_(markets_, settings_.default_leverage, settings_.maker_fee_rate, settings_.taker_fee_rate),
      simulated_until_(clock_.now()) {}

std::shared_ptr<Account> ExchangeCore::open_account(const std::string& address) {
  if (auto existing = find_account(address)) return existing;
  std::unique_lock lock(accounts_mutex_);
  auto& slot = accounts_[address];
  // Another thread may have opened this address between the shared lookup and the exclusive lock;
  // filling only an empty slot gives both callers the same account.
  if (!slot) slot = std::make_shared<Account>(address, settings_.starting_balance);
  return slot;
}

std::shared_ptr<Account> ExchangeCore::find_account(const std::string& address) const {
  std::shared_lock lock(accounts_mutex_);
  const auto it = accounts_.find(address);
  return it == accounts_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Account>> ExchangeCore::accounts() const {
  std::shared_lock lock(accounts_mutex_);
  std::vector<std::shared_ptr<Account>> all;
  all.reserve(accounts_.size());
  for (const auto& [address, account] : accounts_) all.push_back(account);
  return all;
}

void ExchangeCore::advance_to(double time) {
  std::lock_guard lock(step_mutex_);
  // The floor keeps the loop advancing when the setting is zero or negative. With a step of 0.5,
  // going from 10 to 11.2 stops at 10.5, 11.0 and 11.2.
  const double max_step = std::max(1e-3, settings_.manual_step_seconds);
  double t0 = simulated_until_.load();
  while (t0 < time) {
    const double t1 = std::min(time, t0 + max_step);
    step(t0, t1);
    t0 = t1;
    simulated_until_ = t0;
    // Moved only after the step, so a manual clock never shows a time whose fills are still to
    // come.
    if (clock_.mode() == ClockMode::manual) clock_.move_to(t0);
  }
}

void ExchangeCore::step(double t0, double t1) {
  // The orders resting at t0 earn at the mark prices of t0.
  std::vector<double> marks_before;
  for (const auto& market : markets_.all()) marks_before.push_back(market->mark_price());
  for (const auto& market : markets_.all()) market->advance(t0, t1);

  for (const auto& account : accounts()) {
    change_account(*account, [&](AccountBook& book, std::vector<AccountEvent>* events) {
      std::vector<RestingQuote> quotes;
      quotes.reserve(book.open_orders.size());
      for (const auto& [id, order] : book.open_orders) {
        const Market* market = markets_.find(order.symbol);
        if (!market) continue;
        const int index = markets_.index_of(*market);
        // Copied out before matching, which can change the open orders; an order filled in this
        // step is therefore still in its accrual.
        quotes.push_back(RestingQuote{index, order.side, market->qty(order.remaining_units()),
                                      market->price(order.price_units), marks_before[static_cast<std::size_t>(index)],
                                      order.created_at});
      }
      accrue_rewards(book.rewards, quotes, t0, t1, settings_.rewards);
      for (const auto& market : markets_.all())
        if (!book.open_orders.empty()) trading_.fill_crossed(book, *market, t1, events);
    });
  }
}

void ExchangeCore::fill_crossed_orders() {
  // Read once, so all fills of this pass carry the same time.
  const double now = clock_.now();
  for (const auto& account : accounts()) {
    change_account(*account, [&](AccountBook& book, std::vector<AccountEvent>* events) {
      for (const auto& market : markets_.all())
        if (!book.open_orders.empty()) trading_.fill_crossed(book, *market, now, events);
    });
  }
}

}  // namespace campaign_desk::sandbox

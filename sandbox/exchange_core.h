#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sandbox/account.h"
#include "sandbox/account_events.h"
#include "sandbox/market.h"
#include "sandbox/sandbox_settings.h"
#include "sandbox/simulation_clock.h"
#include "sandbox/trading_engine.h"

namespace campaign_desk::sandbox {

// The exchange itself, without servers: markets, accounts, matching and
// margin, account events, and the simulation that moves prices, fills resting
// orders and accrues rewards as time passes. The servers (sign-in, sessions,
// faults, the request log) keep their own state beside it (ServerState); the
// lab calls it directly.
//
// Locking: each account has its own lock; the account table and each market
// have theirs. A request holds at most one account lock and never waits on
// the simulation; the simulation takes one account lock at a time.
class ExchangeCore {
 public:
  explicit ExchangeCore(SandboxSettings settings);

  const SandboxSettings& settings() const { return settings_; }
  SimulationClock& clock() { return clock_; }
  MarketDirectory& markets() { return markets_; }
  const TradingEngine& trading() const { return trading_; }
  AccountEvents& events() { return events_; }

  // The account of a wallet, opened and funded on first use.
  std::shared_ptr<Account> open_account(const std::string& address);
  std::shared_ptr<Account> find_account(const std::string& address) const;  // nullptr when unknown
  std::vector<std::shared_ptr<Account>> accounts() const;

  std::int64_t next_order_id() { return next_order_id_++; }

  // Runs `change(book, events)` under the account's lock, then publishes the
  // events it collected (events is nullptr when nobody listens).
  template <class Change>
  auto change_account(Account& account, Change&& change) {
    std::vector<AccountEvent> collected;
    std::vector<AccountEvent>* events = events_.empty() ? nullptr : &collected;
    struct Publisher {
      const AccountEvents& hub;
      std::vector<AccountEvent>& events;
      ~Publisher() { hub.publish(events); }
    } publisher{events_, collected};
    std::lock_guard lock(account.mutex());
    return change(account.book(), events);
  }

  // Moves simulated time to `time`, in steps of at most the manual step:
  // each step accrues rewards for the orders resting at its start, moves the
  // mark prices, and fills resting orders the new prices reached.
  void advance_to(double time);
  double simulated_until() const { return simulated_until_.load(); }

  // Fills every resting order that the current mark prices have reached
  // (after a price was set from outside), without moving time.
  void fill_crossed_orders();

 private:
  void step(double t0, double t1);

  SandboxSettings settings_;
  SimulationClock clock_;
  MarketDirectory markets_;
  TradingEngine trading_;
  AccountEvents events_;

  mutable std::shared_mutex accounts_mutex_;
  std::unordered_map<std::string, std::shared_ptr<Account>> accounts_;
  std::atomic<std::int64_t> next_order_id_{1};

  std::mutex step_mutex_;
  std::atomic<double> simulated_until_;
};

}  // namespace campaign_desk::sandbox

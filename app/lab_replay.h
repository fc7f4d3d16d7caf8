#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/entry_options.h"
#include "accounts/account_info.h"
#include "app/lab_command.h"
#include "common/json.h"
#include "history/history_reader.h"
#include "lab/price_path.h"
#include "lab/strategy_run.h"

namespace campaign_desk::app {

// An account whose recorded days the lab replays, and the settings it
// quotes with.
struct ReplayAccount {
  std::string name;
  std::string wallet;
  Json settings;                 // the global settings with the account's overrides
  bool in_accounts_file = true;  // otherwise the global settings alone
};

// What the lab made of one recorded day.
struct ReplayLabFigures {
  double hours = 0;  // of the recorded marks replayed
  double points = 0;  // shown points (raw / 1,000,000)
  std::int64_t fills = 0;  // positions a fill opened and the engine closed
  double cost = 0;         // USD: fees and hedging, less any gain
  bool stopped_early = false;
};

// One account's recorded day: what the history says it did, the marks of
// its recorded time, and what the lab made of them.
struct ReplayDay {
  std::int64_t day = 0;     // 00:00 UTC, seconds since the epoch
  std::size_t account = 0;  // index into the accounts replayed

  // Live, from the history's rows.
  double recorded_hours = 0;  // the account's intervals that day
  // Shown points: the exchange's total at the day's last reading less the
  // last one before the day (the day's first without one).
  std::optional<double> live_points;
  std::int64_t live_fills = 0;
  // USD: the drop of the available balance (read before each placement,
  // with no order resting) over the same readings.
  std::optional<double> live_cost;
  std::optional<double> starting_balance;  // the reading the cost starts from

  // The recorded marks within the account's intervals, cut where the
  // intervals or the marks break off.
  std::size_t marks = 0;
  std::vector<lab::PriceStretch> stretches;

  std::optional<ReplayLabFigures> lab;  // none without a stretch to replay
};

struct ReplayWindow {
  std::int64_t now = 0;                 // seconds since the epoch
  int days = 7;                         // UTC days back from now's, now's included
  std::int64_t interval_seconds = 300;  // of the history's rows, unless their own spacing shows it
};

// The accounts to replay, their settings the global ones with each one's
// overrides: with a selector (a name or wallet address) the one it names,
// among the accounts file's and those of `rows`; else every account `rows`
// hold, the accounts file's first, in its order, then the others (with the
// global settings alone). Throws SelectionError.
std::vector<ReplayAccount> replay_accounts(const std::vector<HistoryRow>& rows,
                                           const std::vector<AccountInfo>& file_accounts, const Json& global_settings,
                                           const std::string& selector);

// Every day of the window on which the history holds rows of an account,
// oldest first, the accounts of a day in the order given. Throws SqliteError
// when the history cannot be read.
std::vector<ReplayDay> recorded_days(const HistoryReader& history, const std::vector<ReplayAccount>& accounts,
                                     const ReplayWindow& window);

// Runs each day's stretches with its account's settings under `conditions`
// (each stretch its own path and hours; the starting balance the day's
// recorded one when there is one), `threads` stretches at a time, and sums
// them into the day's lab figures; a stretch that another day holds with the
// same settings and balance runs once. The same days give the same figures
// whatever the threads. Returns the runs made.
std::size_t replay_days(std::vector<ReplayDay>& days, const std::vector<ReplayAccount>& accounts,
                 const lab::LabConditions& conditions, unsigned threads);

// Cost per 1,000 points; none unless both are known and points were earned.
std::optional<double> cost_per_1000(std::optional<double> cost, std::optional<double> points);

// One line per day and account, live beside lab.
std::string replay_table(const std::vector<ReplayDay>& days, const std::vector<ReplayAccount>& accounts);

// "campaign_desk lab --replay-history".
int run_lab_replay(const EntryOptions& entry, const LabOptions& options);

}  // namespace campaign_desk::app

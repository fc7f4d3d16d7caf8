#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "accounts/strategy_overrides.h"
#include "app/entry_options.h"

namespace campaign_desk::app {

// Exit codes of campaign_desk and test_auth.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;      // a failure (test_auth: a step failed; headless: an account did not stop in time)
inline constexpr int kExitUsage = 2;         // bad usage, or an accounts file that cannot be read
inline constexpr int kExitNoLogin = 3;       // no account could log in
inline constexpr int kExitLeftBehind = 4;    // headless: after the stop, orders or positions remain on the exchange
                                             // (or could not be checked); test_auth --trade-check: its order may
                                             // remain, or the position changed

// The window (the default mode).
int run_window(const EntryOptions& entry, int argc, char** argv);

// --headless: the accounts of the data directory quoting without a window.
struct HeadlessOptions {
  bool enabled = false;               // --headless
  std::vector<std::string> accounts;  // names or wallet addresses; "all" (the default) for every account
  std::string settings_file;          // global settings as JSON, over the file's settings block
  int stats_every = 60;               // seconds between statistics tables; 0: none
  int stop_timeout = 30;              // seconds a stop may take before the runner gives up waiting
  int demo_accounts = 0;              // > 0: fresh random demo wallets instead of the accounts file
  std::string log_dir;                // non-empty: the user log also goes to daily files in this folder
  int log_max_mb = 2048;              // the cap on that folder's day files, in MiB
  // Non-empty: alerts are POSTed to this URL (see alerts/); empty: to the
  // webhook the window saved in the accounts file, if any.
  std::string notify_webhook;
  bool no_notify = false;             // no alerts, whatever the accounts file holds
  std::string notify_format;          // json, telegram, discord, slack or ntfy; empty: the saved one, else json
  std::string notify_chat_id;         // telegram: the chat (else the saved one, else the URL's chat_id query value)
  // Alerts of a kind within this window go as one message; none: the window
  // the accounts file keeps (the alerts settings), else 60.
  std::optional<int> notify_digest_seconds;
  std::vector<std::string> notify_kinds;  // the alert kinds sent, by name; empty: the saved choice (every kind)
  std::vector<std::string> notify_severity;  // "KIND=level", over the saved severities
  // How long each timed state lasts before it is told (AlertRuleSettings' defaults).
  int notify_sign_in_failing_seconds = 300;
  int notify_refusals_seconds = 120;
  int notify_position_open_seconds = 120;
};
// --headless and the options of the headless run (which need --headless,
// except --demo-accounts, which implies it).
void add_headless_options(CLI::App& app, HeadlessOptions& options);
int run_headless(const EntryOptions& entry, const HeadlessOptions& options);

// "campaign_desk accounts ...": list, add, remove, set.
struct AccountCommandOptions {
  // add
  std::string name;
  std::string wallet;
  std::string chain = "bsc";
  std::string proxy;
  std::string proxy_file;
  std::string key_file;  // empty: the key comes from standard input
  bool sandbox_wallet = false;  // a fresh random wallet instead of --wallet and a key
  // remove, set: a wallet address or an account name
  std::string account;
  // set: the overrides as typed, and the ones to make absent
  std::array<std::optional<std::string>, kStrategyOverrides.size()> overrides;  // in the order of kStrategyOverrides
  std::vector<std::string> clear;
  // passphrase set|change: the file holding the new passphrase (else a prompt)
  std::string new_passphrase_file;
  // forget-locked: confirmed on the command line
  bool yes = false;
};
void add_account_commands(CLI::App& accounts, EntryOptions& entry, AccountCommandOptions& options);
int run_account_command(const EntryOptions& entry, const AccountCommandOptions& options, const CLI::App& accounts);

// "campaign_desk paths": the data folder the options lead to, and why; creates nothing.
int run_paths_command(const EntryOptions& entry);

}  // namespace campaign_desk::app

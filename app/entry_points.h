#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/entry_options.h"

namespace campaign_desk::app {

// Exit codes of campaign_desk and test_auth.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;         // bad usage, or an accounts file that cannot be read
inline constexpr int kExitNoLogin = 3;       // no account could log in

// The window (the default mode).
int run_window(const EntryOptions& entry, int argc, char** argv);

// --headless: the accounts of the data directory quoting without a window.
struct HeadlessOptions {
  std::vector<std::string> accounts;  // names or wallet addresses; "all" (the default) for every account
  std::string settings_file;          // global settings as JSON, over the file's settings block
  int stats_every = 60;               // seconds between statistics tables
  int demo_accounts = 0;              // > 0: fresh random demo wallets instead of the accounts file
};
void add_headless_options(CLI::App& app, HeadlessOptions& options);
int run_headless(const EntryOptions& entry, const HeadlessOptions& options);

// "campaign_desk accounts ...": list, add, remove, set.
struct AccountCommandOptions;
void add_account_commands(CLI::App& accounts, EntryOptions& entry);
int run_account_command(const EntryOptions& entry, const CLI::App& accounts);

}  // namespace campaign_desk::app

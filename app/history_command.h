#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/entry_options.h"

namespace campaign_desk::app {

// "campaign_desk history export": the history of the data folder on standard output.
struct HistoryCommandOptions {
  std::string since;    // UTC date or time; empty: from the first row
  std::string until;    // UTC date or time, not included; empty: to the last row
  std::string account;  // a name or wallet address; empty: every account
  std::string format = "csv";
  bool hourly = false;  // the hourly rows (kept two years) instead of the fine ones (kept 30 days)
};
void add_history_commands(CLI::App& history, HistoryCommandOptions& options);
int run_history_command(const EntryOptions& entry, const HistoryCommandOptions& options);

}  // namespace campaign_desk::app

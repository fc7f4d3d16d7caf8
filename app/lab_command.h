#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/entry_options.h"

namespace campaign_desk::app {

// "campaign_desk lab": strategy settings run against a simulated market in
// virtual time, one row of figures per set.
struct LabOptions {
  double hours = 24;                 // of market time per set (default with --prices: the path's span)
  std::string settings_file;         // laid over the accounts file's settings block, as the headless run does
  std::vector<std::string> sweeps;   // "key=v1,v2,...", one per swept setting
  double volatility = 1.0;           // of the random walk, bps per √second
  std::uint64_t seed = 1;
  std::string seeds;                 // "A-B": every set on each of these seeds, ranked by the mean
  std::string objective = "net";     // what the rows are ranked by
  std::vector<std::string> limits;   // "field<=value", ...: rows outside them rank last
  std::string walk_forward;          // "FIT,TEST" hours: pick on each fitting window, try on the next
  std::string prices_file;           // a CSV price path instead of the random walk
  bool history_prices = false;       // the mark prices the history recorded instead
  double latency_ms = 50;            // median request latency
  double latency_p99_ms = 0;         // above the median: latencies drawn log-normally
  double balance = 10000;            // starting balance in USD
  unsigned threads = 0;              // sets run at once; 0: one per core
  double usd_per_1000_points = 1.0;  // what points are worth against the hedging cost
  std::string csv_file;
  std::string json_file;
  // Each recorded day replayed on its recorded marks, beside what the history says it did.
  bool replay_history = false;
  std::string replay_account;  // a name or wallet address; empty: every account with a recorded day
  int replay_days = 7;         // UTC days back, today's included
};
void add_lab_command(CLI::App& lab, LabOptions& options);
int run_lab(const EntryOptions& entry, const LabOptions& options, const CLI::App& lab);

}  // namespace campaign_desk::app

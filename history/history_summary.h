#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_store.h"

namespace campaign_desk {

// The history of a time range as the chart tab shows it.
struct HistorySummary {
  struct PointsSample {
    std::int64_t time = 0;
    double total_points = 0;  // raw; every account's last reading up to `time`, summed
  };
  struct Account {
    std::string name;
    std::string wallet;
    double two_sided_seconds = 0;
    double recorded_seconds = 0;  // the lengths of its rows (within the range)
    double two_sided_share = 0;   // of the time recorded
    double points_earned = 0;    // last reading minus first reading in the range (raw)
    std::int64_t fills = 0;
    double hedged_btc = 0;
    double cost_usd = 0;  // of its hedged fills: fees less the realised result
  };
  struct Hour {
    std::int64_t start = 0;
    std::int64_t fills = 0;
    double hedged_btc = 0;
    double cost_usd = 0;
    // Raw points the accounts' readings rose by in the hour (from each
    // account's previous reading in the range): the hours add up to the
    // accounts' points_earned.
    double points_earned = 0;
  };
  std::vector<PointsSample> total_points;  // oldest first
  std::vector<Account> accounts;           // most points earned first
  std::vector<Hour> hours;                 // oldest first; only hours with rows
};

// Sums rows (fine or hourly, oldest first as the store reads them) of a
// range that ends before `until`. `row_seconds`: the time one row stands for (the
// recorder's interval for fine rows, an hour for hourly ones); an account's
// two-sided share is of the time its rows stand for, so an account logged in
// for part of the range is measured over that part only.
HistorySummary summarize_history(const std::vector<HistoryRow>& rows, std::int64_t until, std::int64_t row_seconds);

// The net over the range as it grew: the points earned valued at
// `usd_per_1000_points` (per 1,000 points as shown) less the cost, summed
// hour by hour. The first sample is 0 at the first hour's start; then one at
// each hour's end (the last one at `until` when that comes first).
struct NetSample {
  std::int64_t time = 0;
  double net_usd = 0;
};
std::vector<NetSample> cumulative_net(const HistorySummary& summary, std::int64_t until, double usd_per_1000_points);

}  // namespace campaign_desk

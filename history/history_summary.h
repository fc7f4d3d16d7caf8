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
    double two_sided_share = 0;  // of the range's length
    double points_earned = 0;    // last reading minus first reading in the range (raw)
    std::int64_t fills = 0;
    double hedged_btc = 0;
  };
  struct Hour {
    std::int64_t start = 0;
    std::int64_t fills = 0;
    double hedged_btc = 0;
  };
  std::vector<PointsSample> total_points;  // oldest first
  std::vector<Account> accounts;           // most points earned first
  std::vector<Hour> hours;                 // oldest first; only hours with rows
};

// Sums rows (fine or hourly, oldest first as the store reads them) of the
// range [since, until).
HistorySummary summarize_history(const std::vector<HistoryRow>& rows, std::int64_t since, std::int64_t until);

}  // namespace campaign_desk

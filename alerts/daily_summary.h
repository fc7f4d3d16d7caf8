#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_figures.h"
#include "alerts/alert.h"

namespace campaign_desk::alerts {

// What each account showed at one moment: the exchange's points (raw) and
// the cost of its session's fills. A day's figures are two such readings
// apart.
struct DayReading {
  struct Account {
    std::string name;
    std::optional<double> points;  // raw; none before the first reading
    double cost_usd = 0;
    std::weak_ptr<const void> session;  // a new session counts its cost from zero again
  };
  std::map<std::string, Account> accounts;  // by wallet
};

DayReading day_reading(const std::vector<AccountFigures>& accounts);

// The UTC day (seconds since the epoch at its midnight) that holds `time`.
std::int64_t utc_day_of(std::chrono::system_clock::time_point time);

// The day's summary, from the readings at its start and at its end: per
// account and in all, the points earned (as shown), the cost and the net at
// `usd_per_1000_points`. An account without a reading at the start counts
// from zero; so does its cost when its session changed in the day. The
// accounts are listed most points first, at most `names_shown`.
Alert daily_summary(const DayReading& start, const DayReading& end, std::int64_t day,
                    std::chrono::system_clock::time_point time, double usd_per_1000_points,
                    std::size_t names_shown = 30);

}  // namespace campaign_desk::alerts

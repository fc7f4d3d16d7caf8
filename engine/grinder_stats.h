#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace campaign_desk {

// The statistics record of one grinder, read by the window once a second.
// Members in the order of the record's entries.
struct GrinderStats {
  std::string account;
  std::int64_t total_cycles = 0;
  double uptime_minutes = 0;     // rounded to two decimals
  double uptime_percentage = 0;  // share of one hour, capped at 100, one decimal
  bool bid_active = false;
  bool ask_active = false;
  double maker_hours = 0;        // two decimals
  Json maker_points = 0;         // whole number or decimal text, as received
  std::string maker_points_formatted;
  double current_mark_price = 0;
  bool running = false;
  double target_bps = 5.0;
  std::string order_size;

  // The 13 entries, keyed by the member names, in order.
  Json to_json() const;
};

// 0 for no uptime; otherwise minutes / 60 * 100, capped at 100, one decimal.
double uptime_percentage(double uptime_minutes);

}  // namespace campaign_desk

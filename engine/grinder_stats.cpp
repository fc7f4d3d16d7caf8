/*
 * Lays one grinder's statistics out as a JSON record and works out the uptime share. The record
 * copies its fields as they stand, so rounding and formatting must be done before the call.
 */
#include "engine/grinder_stats.h"

#include <algorithm>

#include "engine/quote_math.h"

namespace campaign_desk {

Json GrinderStats::to_json() const {
  Json record = Json::object();
  record["account"] = account;
  record["total_cycles"] = total_cycles;
  record["uptime_minutes"] = uptime_minutes;
  record["uptime_percentage"] = uptime_percentage;
  record["bid_active"] = bid_active;
  record["ask_active"] = ask_active;
  record["maker_hours"] = maker_hours;
  record["maker_points"] = maker_points;
  record["maker_points_formatted"] = maker_points_formatted;
  record["current_mark_price"] = current_mark_price;
  record["running"] = running;
  record["target_bps"] = target_bps;
  record["order_size"] = order_size;
  return record;
}

double uptime_percentage(double uptime_minutes) {
  if (uptime_minutes == 0) return 0;
  // 20 minutes gives 33.3; 90 minutes would be 150 and is held at 100.
  return round_to(std::min(uptime_minutes / 60 * 100, 100.0), 1);
}

}  // namespace campaign_desk

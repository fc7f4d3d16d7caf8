#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/json.h"

namespace campaign_desk {

// Receiver of a grinder's user-log lines; called from any of its threads.
using LogCallback = std::function<void(const std::string&)>;

// A snapshot of a grinder's run state and campaign figures.
struct GrinderRunState {
  bool running = false;
  bool bid_order_active = false;
  bool ask_order_active = false;
  bool has_active_orders = false;
  double current_mark_price = 0;  // the reference price of the drift test
  double last_position_close_time = 0;
  std::int64_t consecutive_network_errors = 0;
  bool network_circuit_breaker = false;
  double circuit_breaker_until = 0;
  std::int64_t total_cycles = 0;
  double uptime_minutes = 0;
  Json maker_points = 0;
  double maker_hours = 0;
  double last_points_fetch_time = 0;
  double last_hours_fetch_time = 0;
  std::int64_t runs_begun = 0;  // over the grinder's life: tells one run from the next
  // Wall time at which the last run was ended by the daily loss limit; 0
  // when it ended otherwise (or runs).
  double daily_limit_stop_time = 0;
};

}  // namespace campaign_desk

#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "accounts/session_actions.h"

namespace campaign_desk::app {

// The local time as the user log stamps it: "%H:%M:%S".
std::string log_time_text(std::time_t time);

// One entry of the user log: "[{time}] {message}". A message with line breaks
// stays one entry: its further lines are indented under the first line's text.
std::string user_log_entry(std::string_view time_text, std::string_view message);

// The user log on standard output: every message stamped with the current
// local time and written whole, so that entries from different threads never
// interleave (shares the lock of print_line).
UserLog standard_output_log();

}  // namespace campaign_desk::app

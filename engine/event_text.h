#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/session_events.h"

namespace campaign_desk {

// The user-log lines of an event, without the account's name; none for an
// event the user log does not show (an answer printed whole).
std::vector<std::string> user_log_lines(const SessionEvent& event);

// The standard-output line of an answer printed whole ("[{account}] ..."),
// or nothing for any other event.
std::optional<std::string> printed_line(const std::string& account, const SessionEvent& event);

}  // namespace campaign_desk

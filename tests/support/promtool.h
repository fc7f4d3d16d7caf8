#pragma once

#include <optional>
#include <string>

namespace campaign_desk::testing {

// What `promtool check metrics` says about an exposition text: "" when it
// finds nothing wrong (format and naming rules), otherwise its complaints
// and exit code. Nothing when promtool is not installed.
std::optional<std::string> promtool_metrics_problems(const std::string& exposition);

}  // namespace campaign_desk::testing

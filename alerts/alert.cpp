#include "alerts/alert.h"

#include <ctime>

#include <fmt/format.h>

namespace campaign_desk::alerts {

std::string_view kind_name(AlertKind kind) {
  switch (kind) {
    case AlertKind::balance_stop: return "balance_stop";
    case AlertKind::sign_in_failing: return "sign_in_failing";
    case AlertKind::left_after_stop: return "left_after_stop";
    case AlertKind::refusals: return "refusals";
    case AlertKind::position_open: return "position_open";
    case AlertKind::loss_limit: return "loss_limit";
    case AlertKind::daily_summary: return "daily_summary";
  }
  return "unknown";
}

std::string_view severity_name(AlertSeverity severity) {
  switch (severity) {
    case AlertSeverity::info: return "info";
    case AlertSeverity::warning: return "warning";
    case AlertSeverity::critical: return "critical";
  }
  return "unknown";
}

std::string iso_utc(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string short_wallet(std::string_view address) {
  if (address.size() <= 12) return std::string(address);
  return fmt::format("{}…{}", address.substr(0, 6), address.substr(address.size() - 4));
}

}  // namespace campaign_desk::alerts

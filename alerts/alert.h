#pragma once

// An alert: something about an account that an unattended run should tell
// someone, as AlertRules derives it from the sessions' events.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace campaign_desk::alerts {

enum class AlertKind {
  balance_stop,
  sign_in_failing,
  left_after_stop,
  refusals,
  position_open,
  loss_limit,
  daily_summary,
  history_paused,   // the history file cannot be written (the run goes on without it)
  history_resumed,
  log_file_failing,  // the daily user-log files cannot be written
  log_file_recovered,  // they can again
};
enum class AlertSeverity { info, warning, critical };

struct Alert {
  AlertKind kind = AlertKind::balance_stop;
  AlertSeverity severity = AlertSeverity::warning;
  std::chrono::system_clock::time_point time;
  std::string account;
  std::string wallet;          // shortened ("0x12ab…cdef"); empty when not known
  Json figures = Json::object();  // what the text says, as numbers
  std::string text;            // the user text, without the account's name
};

std::string_view kind_name(AlertKind kind);              // "balance_stop"
// The kind of that name (as kind_name gives it), if any.
std::optional<AlertKind> alert_kind_named(std::string_view name);
// Every kind, in the order they are declared.
const std::vector<AlertKind>& all_alert_kinds();
std::string_view severity_name(AlertSeverity severity);  // "critical"
// The severity of that name (as severity_name gives it), if any.
std::optional<AlertSeverity> alert_severity_named(std::string_view name);
// The severity the rules give a kind's alerts (a stop that left orders is
// critical; one whose check failed is only a warning, but critical here).
AlertSeverity default_severity(AlertKind kind);

// The time as ISO 8601 in UTC, to the second ("2026-12-19T22:09:11Z").
std::string iso_utc(std::chrono::system_clock::time_point time);

// The alerts of the run itself rather than of an account (no account named).
Alert history_paused_alert(std::string reason, std::chrono::system_clock::time_point time);
Alert history_resumed_alert(std::chrono::system_clock::time_point time);
// What the history recorder's pause reporter tells: paused (why), or resumed.
Alert history_alert(bool paused, std::string reason, std::chrono::system_clock::time_point time);
Alert log_file_failing_alert(std::string file, std::chrono::system_clock::time_point time);
Alert log_file_recovered_alert(std::string file, std::chrono::system_clock::time_point time);

}  // namespace campaign_desk::alerts

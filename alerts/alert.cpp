/*
 * Gives alert kinds and severities their names and default gravity, and builds the alerts about
 * the history and the log file. The name lookups search the same functions that produce the names,
 * so both directions agree. Each builder words its text, puts the variable part in `figures` as
 * well, and hands both to run_alert. The caller supplies the time; no clock is read here.
 */
#include "alerts/alert.h"

#include <ctime>

#include <fmt/format.h>

namespace campaign_desk::alerts {

// Saved alert choices refer to kinds by these names, so renaming one would detach the choices
// already stored under it.
std::string_view kind_name(AlertKind kind) {
  switch (kind) {
    case AlertKind::balance_stop: return "balance_stop";
    case AlertKind::sign_in_failing: return "sign_in_failing";
    case AlertKind::left_after_stop: return "left_after_stop";
    case AlertKind::refusals: return "refusals";
    case AlertKind::position_open: return "position_open";
    case AlertKind::loss_limit: return "loss_limit";
    case AlertKind::daily_summary: return "daily_summary";
    case AlertKind::history_paused: return "history_paused";
    case AlertKind::history_resumed: return "history_resumed";
    case AlertKind::log_file_failing: return "log_file_failing";
    case AlertKind::log_file_recovered: return "log_file_recovered";
  }
  // Reached only by a value that is none of the cases above. Without a `default` label, compilers
  // can warn when a new kind has no case.
  return "unknown";
}

// Kept by hand beside the enum: a kind left out here still has a name, but alert_kind_named does
// not find it. The list is built once, on first use, and the reference stays valid afterwards.
const std::vector<AlertKind>& all_alert_kinds() {
  static const std::vector<AlertKind> kinds{
      AlertKind::balance_stop,  AlertKind::sign_in_failing, AlertKind::left_after_stop, AlertKind::refusals,
      AlertKind::position_open, AlertKind::loss_limit,      AlertKind::daily_summary,   AlertKind::history_paused,
      AlertKind::history_resumed, AlertKind::log_file_failing, AlertKind::log_file_recovered};
  return kinds;
}

// The match is exact, including case. "unknown" finds nothing, since no listed kind bears that
// name.
std::optional<AlertKind> alert_kind_named(std::string_view name) {
  for (const AlertKind kind : all_alert_kinds())
    if (kind_name(kind) == name) return kind;
  return std::nullopt;
}

std::string_view severity_name(AlertSeverity severity) {
  switch (severity) {
    case AlertSeverity::info: return "info";
    case AlertSeverity::warning: return "warning";
    case AlertSeverity::critical: return "critical";
  }
  return "unknown";
}

std::optional<AlertSeverity> alert_severity_named(std::string_view name) {
  // A new severity must be added to this list as well as to severity_name, or its name would not
  // be read back.
  for (const AlertSeverity severity : {AlertSeverity::info, AlertSeverity::warning, AlertSeverity::critical})
    if (severity_name(severity) == name) return severity;
  return std::nullopt;
}

// The builders below state their severity themselves instead of asking here, so a change to a
// history or log-file kind has to be made in both places.
AlertSeverity default_severity(AlertKind kind) {
  switch (kind) {
    case AlertKind::balance_stop:
    case AlertKind::sign_in_failing:
    case AlertKind::left_after_stop:
    case AlertKind::loss_limit: return AlertSeverity::critical;
    case AlertKind::refusals:
    case AlertKind::position_open:
    case AlertKind::history_paused:
    case AlertKind::log_file_failing: return AlertSeverity::warning;
    case AlertKind::daily_summary:
    case AlertKind::history_resumed:
    case AlertKind::log_file_recovered: return AlertSeverity::info;
  }
  return AlertSeverity::warning;
}

std::string iso_utc(std::chrono::system_clock::time_point time) {
  // Cast to whole seconds first, because to_time_t may either round or cut: 12:00:59.9 is thus
  // written as 12:00:59, not 12:01:00.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm parts{};
  // Fills the caller's own struct, where gmtime would share one static buffer between threads.
  gmtime_r(&seconds, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are written as "2024-01".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

namespace {

Alert run_alert(AlertKind kind, AlertSeverity severity, std::chrono::system_clock::time_point time, Json figures,
                std::string text) {
  Alert alert;
  alert.kind = kind;
  alert.severity = severity;
  alert.time = time;
  alert.figures = std::move(figures);
  alert.text = std::move(text);
  return alert;
}

}  // namespace

Alert history_paused_alert(std::string reason, std::chrono::system_clock::time_point time) {
  // The text is made before `reason` is moved into the figures; in the other order it could be
  // formatted from an emptied string.
  std::string text = fmt::format("历史记录无法写入，已暂停：{}（交易不受影响）", reason);
  return run_alert(AlertKind::history_paused, AlertSeverity::warning, time, Json{{"reason", std::move(reason)}},
                   std::move(text));
}

Alert history_resumed_alert(std::chrono::system_clock::time_point time) {
  // There is nothing to report, but the figures are an empty object, not null, so they are an
  // object in all four of these alerts.
  return run_alert(AlertKind::history_resumed, AlertSeverity::info, time, Json::object(), "历史记录已恢复");
}

// `reason` is used only when paused; on resuming it is dropped.
Alert history_alert(bool paused, std::string reason, std::chrono::system_clock::time_point time) {
  return paused ? history_paused_alert(std::move(reason), time) : history_resumed_alert(time);
}

Alert log_file_failing_alert(std::string file, std::chrono::system_clock::time_point time) {
  // Formatted first for the same reason as in history_paused_alert: `file` is moved from in the
  // next statement.
  std::string text = fmt::format("日志文件无法写入：{}（交易不受影响）", file);
  return run_alert(AlertKind::log_file_failing, AlertSeverity::warning, time, Json{{"file", std::move(file)}},
                   std::move(text));
}

Alert log_file_recovered_alert(std::string file, std::chrono::system_clock::time_point time) {
  std::string text = fmt::format("日志文件已恢复写入：{}", file);
  // The figures use the same "file" key as the failing alert, so a recovery can be matched to its
  // failure by that value.
  return run_alert(AlertKind::log_file_recovered, AlertSeverity::info, time, Json{{"file", std::move(file)}},
                   std::move(text));
}

}  // namespace campaign_desk::alerts

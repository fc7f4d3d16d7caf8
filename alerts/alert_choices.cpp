/*
 * Filters alerts by the user's choices, and turns those choices into the names the accounts file
 * keeps and back. An alert to be told goes through applied, which drops it or sets its severity.
 * Loading skips names it cannot resolve, so saving also takes the earlier setting and carries
 * those names over from it.
 */
#include "alerts/alert_choices.h"

#include <stdexcept>

#include <fmt/format.h>

namespace campaign_desk::alerts {

AlertSeverity AlertChoices::severity_of(AlertKind kind) const {
  const auto chosen = severities.find(kind);
  return chosen == severities.end() ? default_severity(kind) : chosen->second;
}

void AlertChoices::tell_only(const std::set<AlertKind>& kinds) {
  off.clear();
  for (const AlertKind kind : all_alert_kinds())
    if (kinds.count(kind) == 0) off.insert(kind);
}

std::optional<Alert> AlertChoices::applied(Alert alert) const {
  if (!told(alert.kind)) return std::nullopt;
  // Without a chosen severity the alert keeps the one it came with, which can differ from
  // severity_of: a stop whose check failed arrives as a warning, while its kind's default is
  // critical.
  if (const auto chosen = severities.find(alert.kind); chosen != severities.end()) alert.severity = chosen->second;
  return alert;
}

std::pair<AlertKind, AlertSeverity> severity_choice_named(std::string_view text) {
  // The first '=' splits: "refusals=critical" has it at 8, so the level starts at 9. "refusals="
  // gives an empty level, since substr accepts a start equal to the size.
  const auto equals = text.find('=');
  if (equals == std::string_view::npos)
    throw std::invalid_argument(fmt::format("expected KIND=info|warning|critical, got {}", text));
  const std::string_view kind_text = text.substr(0, equals);
  const std::string_view level_text = text.substr(equals + 1);
  const auto kind = alert_kind_named(kind_text);
  if (!kind) throw std::invalid_argument(fmt::format("no alert kind is named {}", kind_text));
  const auto severity = alert_severity_named(level_text);
  if (!severity)
    throw std::invalid_argument(fmt::format("no severity is named {} (info, warning or critical)", level_text));
  return {*kind, *severity};
}

AlertChoices alert_choices_of(const AlertChoiceSetting& setting) {
  AlertChoices choices;
  for (const std::string& name : setting.off)
    if (const auto kind = alert_kind_named(name)) choices.off.insert(*kind);
  for (const auto& [name, level] : setting.severity) {
    const auto kind = alert_kind_named(name);
    const auto severity = alert_severity_named(level);
    if (kind && severity) choices.severities[*kind] = *severity;
  }
  // A window the headless option could not take (written by hand) is left out.
  if (setting.digest_seconds && *setting.digest_seconds >= 0 && *setting.digest_seconds <= kMaxDigestSeconds)
    choices.digest_window = std::chrono::seconds(*setting.digest_seconds);
  return choices;
}

AlertChoiceSetting alert_choice_setting(const AlertChoices& choices, const AlertChoiceSetting& before) {
  AlertChoiceSetting setting;
  for (const AlertKind kind : all_alert_kinds())
    if (!choices.told(kind)) setting.off.emplace_back(kind_name(kind));
  // Names known here come from choices alone, so a kind turned on again is not put back by before.
  for (const std::string& name : before.off)
    if (!alert_kind_named(name)) setting.off.push_back(name);
  // Chosen levels go in first: emplace below leaves an existing key alone, so a choice wins over
  // an unknown level written for the same kind.
  for (const auto& [kind, severity] : choices.severities)
    if (severity != default_severity(kind)) setting.severity[std::string(kind_name(kind))] = std::string(severity_name(severity));
  // A newer program's kind, or a level this one does not know, stays as written.
  for (const auto& [name, level] : before.severity)
    if (!alert_kind_named(name) || !alert_severity_named(level)) setting.severity.emplace(name, level);
  if (choices.digest_window) setting.digest_seconds = choices.digest_window->count();
  return setting;
}

}  // namespace campaign_desk::alerts

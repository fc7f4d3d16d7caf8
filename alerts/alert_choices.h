#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "accounts/webhook_setting.h"
#include "alerts/alert.h"

namespace campaign_desk::alerts {

// The user's choice of which kinds of alert are told and how gravely, the
// same for every way they are told (the tray, a webhook). A kind with no
// severity chosen keeps the one the rules gave its alert.
struct AlertChoices {
  std::set<AlertKind> off;                        // not told
  std::map<AlertKind, AlertSeverity> severities;  // in place of the rules' own
  // The webhook's digest window; none: the runner's default.
  std::optional<std::chrono::seconds> digest_window;

  bool told(AlertKind kind) const { return off.count(kind) == 0; }
  // The chosen severity, else the kind's default.
  AlertSeverity severity_of(AlertKind kind) const;
  // Only these kinds told, the others off.
  void tell_only(const std::set<AlertKind>& kinds);
  // The alert as it is told: none when its kind is off, else with the
  // severity chosen for its kind (if any).
  std::optional<Alert> applied(Alert alert) const;
};

// "KIND=level" (refusals=critical) as the command line gives it. Throws
// std::invalid_argument saying what is wrong.
std::pair<AlertKind, AlertSeverity> severity_choice_named(std::string_view text);

// The longest digest window a setting may ask for, in seconds.
inline constexpr std::int64_t kMaxDigestSeconds = 3600;

// The choices the accounts file keeps, by name; names this program does not
// know are left out.
AlertChoices alert_choices_of(const AlertChoiceSetting& setting);
// The choices to keep in the accounts file: `choices` by name, plus the
// names in `before` that this program does not know (a newer one's kinds),
// as they were. A severity that is its kind's default is not kept.
AlertChoiceSetting alert_choice_setting(const AlertChoices& choices, const AlertChoiceSetting& before = {});

}  // namespace campaign_desk::alerts

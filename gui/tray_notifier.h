#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include "alerts/alert_choices.h"
#include "alerts/alert_digest.h"
#include "alerts/alert_rules.h"
#include "common/clock.h"
#include "gui/window_context.h"

class QMenu;
class QTimer;

namespace campaign_desk::gui {

struct TrayNotifierSettings {
  alerts::AlertRuleSettings rules;
  // Shorter than a webhook's minute: someone at the desk wants a balance stop
  // at once, and a fleet's stops from one price move still come within these
  // seconds and make one notification.
  alerts::DigestSettings digest{std::chrono::seconds(15)};
  // The kinds told and their severities, as the alerts settings keep them.
  alerts::AlertChoices choices;
};

// One notification as the tray was asked to show it.
struct TrayMessage {
  QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
  QString title;
  QString text;
};

QSystemTrayIcon::MessageIcon tray_icon_for(alerts::AlertSeverity severity);

// The window's tray icon and its alerts. The tooltip tells the run state;
// the menu shows the window or stops every account (`stop_all`, the control
// centre's stop). The sessions' events go through the alert rules on their
// threads and reach the digest on the user-interface thread; each digest
// message becomes a notification, a status-bar text and a user-log line.
// Without a system tray the icon stays hidden and the messages still go to
// the status bar and the log.
class TrayNotifier : public QObject {
  Q_OBJECT

 public:
  TrayNotifier(const WindowContext& context, std::function<void()> stop_all, TrayNotifierSettings settings = {},
               std::shared_ptr<Clock> clock = system_clock());
  ~TrayNotifier() override;
  TrayNotifier(const TrayNotifier&) = delete;
  TrayNotifier& operator=(const TrayNotifier&) = delete;

  void show_run_state(int running_accounts);
  // From now on only these kinds are told, with these severities.
  void set_choices(alerts::AlertChoices choices) { choices_ = std::move(choices); }
  // An alert of the run itself (the history's pauses, the log files), told
  // as the sessions' are. User-interface thread.
  void report(alerts::Alert alert) { add(std::move(alert)); }
  // The rules' timed alerts into the digest, and the messages now due told.
  // Once a second on its timer.
  void poll();

  bool tray_shown() const;
  QMenu* menu() const { return menu_.get(); }
  QString tooltip() const;
  // Every message told so far, in order.
  const std::vector<TrayMessage>& messages() const { return messages_; }

 private:
  void add(alerts::Alert alert);
  void tell_due();
  void tell(const alerts::AlertMessage& message);
  void show_window();

  const WindowContext context_;
  const std::function<void()> stop_all_;
  const std::shared_ptr<alerts::AlertRules> rules_;
  alerts::AlertDigest digest_;
  alerts::AlertChoices choices_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;  // after the menu: it goes first
  QTimer* poll_timer_ = nullptr;
  std::vector<TrayMessage> messages_;
  EventSubscription alert_events_;  // last: disconnected before the rest goes
};

}  // namespace campaign_desk::gui

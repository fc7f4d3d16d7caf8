// The tray icon: the run state, the menu, and the alerts as notifications.
#include "gui/tray_notifier.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include "gui/control_page.h"
#include "gui/handler_guard.h"

namespace campaign_desk::gui {
namespace {

const QString kProgram = QStringLiteral("campaign_desk");

}  // namespace

QSystemTrayIcon::MessageIcon tray_icon_for(alerts::AlertSeverity severity) {
  switch (severity) {
    case alerts::AlertSeverity::critical: return QSystemTrayIcon::Critical;
    case alerts::AlertSeverity::warning: return QSystemTrayIcon::Warning;
    case alerts::AlertSeverity::info: break;
  }
  // Reached by info, and by a value outside the enumeration.
  return QSystemTrayIcon::Information;
}

// One AlertRules object serves both the event callback and poll(). It is shared so that a callback
// still running on a session's thread keeps it alive.
TrayNotifier::TrayNotifier(const WindowContext& context, std::function<void()> stop_all, TrayNotifierSettings settings,
                           std::shared_ptr<Clock> clock)
    : context_(context),
      stop_all_(std::move(stop_all)),
      rules_(std::make_shared<alerts::AlertRules>(settings.rules, clock)),
      digest_(settings.digest, clock),
      choices_(std::move(settings.choices)),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
  menu_->setObjectName(QStringLiteral("tray_menu"));
  QWidget* root = context_.root;
  QObject::connect(menu_->addAction(QStringLiteral("显示窗口")), &QAction::triggered, this,
                   [this, root] { run_guarded(root, "tray show window", [this] { show_window(); }); });
  QObject::connect(menu_->addAction(QStringLiteral("停止所有账户")), &QAction::triggered, this,
                   [this, root] { run_guarded(root, "tray stop_all", stop_all_); });

  tray_->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  tray_->setContextMenu(menu_.get());
  show_run_state(0);
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this, [this, root](QSystemTrayIcon::ActivationReason why) {
    // Only a plain click opens the window; the context menu is shown by the tray icon itself.
    if (why == QSystemTrayIcon::Trigger) run_guarded(root, "tray click", [this] { show_window(); });
  });
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();

  poll_timer_ = new QTimer(this);
  QObject::connect(poll_timer_, &QTimer::timeout, this,
                   [this, root] { run_guarded(root, "alerts poll", [this] { poll(); }); });
  poll_timer_->start(1000);

  // On the sessions' threads: only the rules run there; the alert is posted.
  alert_events_ = context_.events->subscribe([rules = rules_, context = context_, self = QPointer<TrayNotifier>(this)](
                                                 const std::string& account, const SessionEvent& event) {
    auto alert = rules->on_event(account, event);
    if (!alert) return;
    // The notifier may be gone by the time the posted call runs, so the pointer is tested inside
    // it, on the user-interface thread, and not when posting.
    context.post([self, alert = std::move(*alert)]() mutable {
      if (self) self->add(std::move(alert));
    });
  });
}

// Ends the subscription before any member is destroyed.
TrayNotifier::~TrayNotifier() { alert_events_.reset(); }

void TrayNotifier::show_run_state(int running_accounts) {
  const QString state = running_accounts > 0 ? running_accounts_text(running_accounts) : QStringLiteral("待机中");
  tray_->setToolTip(kProgram + QStringLiteral("：") + state);
}

bool TrayNotifier::tray_shown() const { return tray_->isVisible(); }

QString TrayNotifier::tooltip() const { return tray_->toolTip(); }

// Messages are collected even when no rule fired, because the digest can hold alerts from earlier
// calls until they fall due. Without this timer, a held alert would wait for the next one to
// arrive.
void TrayNotifier::poll() {
  for (alerts::Alert& alert : rules_->due())
    if (auto chosen = choices_.applied(std::move(alert))) digest_.add(std::move(*chosen));
  tell_due();
}

void TrayNotifier::add(alerts::Alert alert) {
  // An alert that the choices turn down comes back empty and never enters the digest. The choices
  // apply on entry, so changing them does not touch alerts already held.
  if (auto chosen = choices_.applied(std::move(alert))) digest_.add(std::move(*chosen));
  tell_due();
}

void TrayNotifier::tell_due() {
  for (const alerts::AlertMessage& message : digest_.take_due()) tell(message);
}

void TrayNotifier::tell(const alerts::AlertMessage& message) {
  const QString text = QString::fromStdString(message.text);
  const QSystemTrayIcon::MessageIcon icon = tray_icon_for(message.severity);
  // Recorded before the visibility test, so messages() also lists what was told without a tray.
  // The list is not trimmed and grows for the notifier's lifetime.
  messages_.push_back({icon, kProgram, text});
  if (tray_->isVisible()) tray_->showMessage(kProgram, text, icon);
  // The status bar has one line: the headline, or the one alert.
  context_.set_status(QStringLiteral("🔔 ") + text.section(QLatin1Char('\n'), 0, 0));
  // The log takes the full text, with every line of a digest, while the status bar above gets just
  // the first.
  context_.log("🔔 " + message.text);
}

void TrayNotifier::show_window() {
  QWidget* root = context_.root;
  // Brings back a hidden or minimised window, which raise() alone would not do; the last call then
  // asks for keyboard focus.
  root->showNormal();
  root->raise();
  root->activateWindow();
}

}  // namespace campaign_desk::gui

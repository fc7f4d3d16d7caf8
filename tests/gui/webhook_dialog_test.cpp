// The alerts settings of the window: the webhook dialog's checks, the URL
// shown masked once kept, the kinds table, and the window's alerts reaching
// the webhook and the tray.
#include <fstream>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include "alerts/alert_choices.h"
#include "gui/tray_notifier.h"
#include "gui/webhook_dialog.h"
#include "gui/window_webhook.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/plain_http_receiver.h"

namespace campaign_desk::testing {
namespace {

// Fixture for the alerts settings. Tests go through the dialog's widgets, so its checks run, and
// then look at what was kept in the manager, at whether the window's webhook is running and at
// what the tray or a local receiver was told.
class WebhookSettings : public GuiTest {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the caller may
  // therefore receive null after a failure.
  gui::WebhookDialog* open_dialog() {
    click("alerts_settings_btn");
    auto* dialog = root->findChild<gui::WebhookDialog*>(QStringLiteral("webhook_dialog"));
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }
  // Fills in the open dialog and saves, so open_dialog has to come first. The defaults describe a
  // plain JSON webhook without a chat id.
  void type_and_save(const std::string& url, const char* format = "json", const char* chat_id = "") {
    find<QLineEdit>("webhook_url")->setText(QString::fromStdString(url));
    find<QComboBox>("webhook_format")->setCurrentText(QString::fromLatin1(format));
    find<QLineEdit>("webhook_chat_id")->setText(QString::fromLatin1(chat_id));
    click("save_webhook_btn");
  }
};

TEST_F(WebhookSettings, ABadSettingIsRefusedWithAnErrorBoxAndNothingKept) {
  open_window();
  root->show();
  gui->notebook()->setCurrentIndex(3);  // the control centre, with the 🔔 button
  QTest::qWait(50);
  EXPECT_TRUE(root->grab().save(QString::fromStdString((screenshot_dir() / "control-alerts.png").string()), "PNG"));
  open_dialog();
  // One row for each reason to refuse: plain http to a remote host, text that is no URL, and the
  // telegram format without its chat id. Plain http as such is not the fault, since the next test
  // saves such an address on 127.0.0.1.
  const struct {
    const char* url;
    const char* format;
    const char* box_says;
  } cases[] = {
      {"http://alerts.example.com/hook", "json", "https"},
      {"not a url at all", "json", "提醒地址无效"},
      {"https://api.telegram.org/bot1:TOKEN/sendMessage", "telegram", "chat id"},
  };
  for (const auto& bad : cases) {
    // Taken before the save, so that the wait needs a new box and back() cannot be the one left by
    // the row before.
    const std::size_t before = watcher->boxes().size();
    type_and_save(bad.url, bad.format);
    ASSERT_TRUE(watcher->wait_for(before + 1)) << bad.url;
    const ShownBox& box = watcher->boxes().back();
    EXPECT_EQ(box.icon, QMessageBox::Critical) << bad.url;
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(bad.box_says))) << box.text.toStdString();
    // The third address carries a token in its path, which the error box must not repeat.
    EXPECT_FALSE(box.text.contains(QStringLiteral("TOKEN"))) << box.text.toStdString();
  }
  // Checked after all three refusals: no setting was stored and no sender was started.
  EXPECT_FALSE(manager->webhook_setting());
  EXPECT_FALSE(gui->webhook().running());
}

TEST_F(WebhookSettings, ABalanceStopReachesTheSavedWebhookAsOnePost) {
  // The receiver comes first because the address to be saved is made from it.
  PlainHttpReceiver receiver;
  open_window();
  root->show();
  open_dialog();
  // The path contains a marker word, so that the saved line of the dialog and the user log can be
  // searched for leaks further down.
  const std::string url = receiver.url("/hook/SECRET-path");
  type_and_save(url);
  ASSERT_TRUE(gui->webhook().running()) << watcher->describe();
  ASSERT_TRUE(manager->webhook_setting());
  EXPECT_TRUE(manager->webhook_setting()->url == url) << "the URL kept differs (not printed: it holds a token)";
  // Once kept, the URL is shown by its scheme and host only.
  EXPECT_TRUE(find<QLineEdit>("webhook_url")->text().isEmpty());
  const QString saved = text_of("webhook_saved");
  EXPECT_TRUE(saved.contains(QStringLiteral("http://127.0.0.1"))) << saved.toStdString();
  EXPECT_FALSE(saved.contains(QStringLiteral("SECRET"))) << saved.toStdString();
  QTest::qWait(50);
  auto* dialog = root->findChild<gui::WebhookDialog*>(QStringLiteral("webhook_dialog"));
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((screenshot_dir() / "webhook-dialog.png").string()), "PNG"));

  gui->events().on_event("alpha", events::BalanceStop{3.5});
  // Sends what has been gathered without waiting for the digest window to pass. The bodies can be
  // read straight afterwards, and the sender is no longer running.
  gui->finish_webhook();  // what the window's close does: the gathered alert goes out
  const std::vector<std::string> bodies = receiver.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies.front().find("alpha"), std::string::npos) << bodies.front();
  EXPECT_FALSE(gui->webhook().running());
  // Sweeps the whole user log, not just the last line, since saving, sending and finishing could
  // each have written the address.
  for (const QString& entry : log_entries()) EXPECT_FALSE(entry.contains(QStringLiteral("SECRET"))) << entry.toStdString();
}

// The kinds table, saved without a webhook: kept with the accounts, shown
// again when the dialog opens, and followed by the tray at once (an off kind
// is not told, a changed severity sets the icon).
TEST_F(WebhookSettings, TheKindsTableIsKeptWithoutAWebhookAndTheTrayFollowsIt) {
  // The clock is handed over before the window opens, and later moves only when the test advances
  // it, so no real waiting is needed for the digest.
  const auto clock = std::make_shared<ManualClock>();
  gui::GuiOptions options;
  options.alerts_clock = clock;
  open_window(options);
  root->show();
  open_dialog();
  const auto severity_box = [&](const char* kind) {
    return find<QComboBox>((std::string("alert_severity_") + kind).c_str());
  };
  // Severities are read and chosen by the item's data, not by its visible text, so a change of
  // wording in the list does not break the test.
  const auto shown_severity = [&](const char* kind) {
    return static_cast<alerts::AlertSeverity>(severity_box(kind)->currentData().toInt());
  };
  const auto choose = [&](const char* kind, alerts::AlertSeverity severity) {
    severity_box(kind)->setCurrentIndex(severity_box(kind)->findData(static_cast<int>(severity)));
  };
  // Before anything is chosen, each kind is on and has its default severity. The widgets' names
  // are built from kind_name, so renaming a kind renames its widgets as well.
  for (const alerts::AlertKind kind : alerts::all_alert_kinds()) {
    const std::string name(alerts::kind_name(kind));
    EXPECT_TRUE(find<QCheckBox>(("alert_kind_" + name).c_str())->isChecked()) << name;
    EXPECT_EQ(shown_severity(name.c_str()), alerts::default_severity(kind)) << name;
  }
  find<QCheckBox>("alert_kind_balance_stop")->setChecked(false);
  EXPECT_FALSE(severity_box("balance_stop")->isEnabled());
  choose("refusals", alerts::AlertSeverity::critical);
  choose("history_paused", alerts::AlertSeverity::info);
  auto* digest = find<QSpinBox>("webhook_digest_seconds");
  EXPECT_EQ(digest->value(), 60);  // the default minute, until chosen
  digest->setValue(20);
  QTest::qWait(50);
  auto* dialog = root->findChild<gui::WebhookDialog*>(QStringLiteral("webhook_dialog"));
  EXPECT_TRUE(
      dialog->grab().save(QString::fromStdString((screenshot_dir() / "webhook-dialog-kinds.png").string()), "PNG"));
  // The address is still empty. That is accepted as having no webhook, so no error box appears and
  // the choices are kept all the same.
  click("save_webhook_btn");
  EXPECT_TRUE(watcher->boxes().empty()) << watcher->describe();
  EXPECT_FALSE(manager->webhook_setting());
  EXPECT_FALSE(gui->webhook().running());
  // Only departures from the defaults are stored: the kinds turned off, the severities changed and
  // the chosen digest seconds. Kinds left alone do not appear.
  EXPECT_EQ(manager->alert_choices(),
            (AlertChoiceSetting{{"balance_stop"}, {{"history_paused", "info"}, {"refusals", "critical"}}, 20}));

  dialog->close();
  QApplication::processEvents();
  // Opened anew, so the widgets must be filled from the kept choices instead of still holding what
  // was typed.
  open_dialog();
  EXPECT_FALSE(find<QCheckBox>("alert_kind_balance_stop")->isChecked());
  EXPECT_EQ(shown_severity("refusals"), alerts::AlertSeverity::critical);
  EXPECT_EQ(shown_severity("history_paused"), alerts::AlertSeverity::info);
  // A kind nobody touched, still at its default: keeping the choices did not spill over to others.
  EXPECT_EQ(shown_severity("position_open"), alerts::AlertSeverity::warning);
  EXPECT_EQ(find<QSpinBox>("webhook_digest_seconds")->value(), 20);

  gui::TrayNotifier& tray = gui->tray();
  // Three alerts by two routes: two session events, and a run alert told directly. Balance stop is
  // off, so alpha's must produce nothing.
  gui->events().on_event("alpha", events::BalanceStop{3.5});
  gui->events().on_event("beta", events::RefusalsBegan{});
  gui->tell_run_alert(alerts::history_paused_alert("disk I/O error", wall_time_point(*clock)));
  QApplication::processEvents();  // the posted alerts
  // Time passes in two stages. The refusals must first last their 120 seconds, and the poll then
  // raises that alert; the second advance lets its digest window pass, so that the next poll can
  // tell it.
  clock->advance(static_cast<double>(alerts::AlertRuleSettings{}.refusals_for.count()));
  tray.poll();
  clock->advance(static_cast<double>(gui::TrayNotifierSettings{}.digest.window.count()));
  tray.poll();
  std::map<QString, QSystemTrayIcon::MessageIcon> icon_of;  // by the message's first line
  for (const gui::TrayMessage& message : tray.messages())
    icon_of[message.text.section(QLatin1Char('\n'), 0, 0)] = message.icon;
  // The whole map is compared, so an extra message about alpha would fail here too. Both icons
  // show the chosen severities, critical and information, not the defaults.
  EXPECT_EQ(icon_of, (std::map<QString, QSystemTrayIcon::MessageIcon>{
                         {QStringLiteral("[beta] 交易所拒绝请求已持续 120 秒"), QSystemTrayIcon::Critical},
                         {QStringLiteral("历史记录无法写入，已暂停：disk I/O error（交易不受影响）"),
                          QSystemTrayIcon::Information}}));
}

// The window's own day files cannot be written (a file stands where their
// folder would be): the tray says so, as the headless runner's webhook would.
TEST_F(WebhookSettings, TheWindowsUnwritableDayFilesAreToldInTheTray) {
  // The temporary stream creates the file and closes it within this statement, before the window
  // opens and wants a folder of that name.
  std::ofstream(std::filesystem::path(dir.path()) / "logs") << "not a folder";
  const auto clock = std::make_shared<ManualClock>();
  gui::GuiOptions options;
  options.alerts_clock = clock;
  open_window(options);
  gui->process_log_queue();  // the start-up lines meet the missing folder
  // Delivers the posted alert before the clock moves, so that the digest window is counted from
  // before the advance.
  QApplication::processEvents();
  clock->advance(static_cast<double>(gui::TrayNotifierSettings{}.digest.window.count()));
  gui->tray().poll();
  ASSERT_EQ(gui->tray().messages().size(), 1u);
  const gui::TrayMessage& message = gui->tray().messages().front();
  EXPECT_EQ(message.icon, QSystemTrayIcon::Warning);
  // Only the start is compared, because the reason that follows is not fixed by the test.
  EXPECT_TRUE(message.text.startsWith(QStringLiteral("日志文件无法写入："))) << message.text.toStdString();
}

}  // namespace
}  // namespace campaign_desk::testing

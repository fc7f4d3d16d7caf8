// The tray icon: its run state, its menu, and the sessions' alerts as
// notifications, status-bar texts and user-log lines, on a manual clock.
#include <thread>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>

#include "alerts/alert_digest.h"
#include "gui/tray_notifier.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/manual_clock.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// The digest window the window's tray uses.
const double kWindowSeconds = static_cast<double>(gui::TrayNotifierSettings{}.digest.window.count());

class Tray : public GuiTest {
 protected:
  void add_accounts() {
    manager = std::make_shared<AccountManager>(accounts_file, logins);
    manager->add_account("alpha", "0xA", kKey);
    manager->add_account("beta", "0xB", kKey);
  }
  void open_on_manual_clock() {
    gui::GuiOptions options;
    options.alerts_clock = clock;
    open_window(options);
  }
  // Reports from another thread, as a grinder does, and lets the posted calls and
  // the log pump run.
  void report_from_a_session_thread(const std::vector<std::pair<std::string, SessionEvent>>& reports) {
    std::thread session([&] {
      for (const auto& [account, event] : reports) gui->events().on_event(account, event);
    });
    session.join();
    QApplication::processEvents();
    gui->process_log_queue();  // the events' own log lines, queued from that thread
  }
  QStringList menu_texts() {
    QStringList texts;
    for (QAction* action : gui->tray().menu()->actions()) texts << action->text();
    return texts;
  }
  QAction* menu_action(const QString& text) {
    for (QAction* action : gui->tray().menu()->actions())
      if (action->text() == text) return action;
    ADD_FAILURE() << "no menu action " << text.toStdString();
    return nullptr;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

// The menu's stop is the control centre's: it stops every running account,
// and the tooltip follows the run state.
TEST_F(Tray, TheMenuStopsEveryAccountAndShowsTheWindow) {
  add_accounts();
  open_window();
  EXPECT_EQ(menu_texts(), (QStringList{"显示窗口", "停止所有账户"}));
  EXPECT_EQ(gui->tray().tooltip(), "campaign_desk：待机中");
  // Offscreen there is no tray: the icon stays hidden, nothing fails.
  EXPECT_EQ(gui->tray().tray_shown(), QSystemTrayIcon::isSystemTrayAvailable());

  log_in({"0xA", "0xB"});
  click("start_all_btn");
  ASSERT_TRUE(wait_until([&] { return gui->tray().tooltip() == "campaign_desk：2 个账户运行中"; }, 5000))
      << gui->tray().tooltip().toStdString();

  menu_action("停止所有账户")->trigger();
  EXPECT_EQ(log_entries().back(), "🔄 后台停止 2 个账户，请稍候...");
  ASSERT_TRUE(wait_until([&] { return find<QPushButton>("start_all_btn")->isEnabled(); }));
  EXPECT_EQ(text_of("global_status_var"), "⏸️ 已停止");
  EXPECT_EQ(text_of("status_var"), "⏹️ 2 个账户已停止");
  ASSERT_TRUE(wait_until([&] { return gui->tray().tooltip() == "campaign_desk：待机中"; }, 5000));

  ASSERT_FALSE(root->isVisible());
  menu_action("显示窗口")->trigger();
  EXPECT_TRUE(root->isVisible());
}

// Two accounts' balance stops within the window make one critical message,
// told only when the window has passed; then the status bar and the log say it.
TEST_F(Tray, BalanceStopsWithinTheWindowMakeOneNotification) {
  open_on_manual_clock();
  root->show();
  gui::TrayNotifier& tray = gui->tray();
  report_from_a_session_thread({{"alpha", events::BalanceStop{3.5}}, {"beta", events::BalanceStop{0}}});
  tray.poll();
  EXPECT_TRUE(tray.messages().empty());
  clock->advance(kWindowSeconds - 1);
  tray.poll();
  EXPECT_TRUE(tray.messages().empty());

  clock->advance(1);
  tray.poll();
  ASSERT_EQ(tray.messages().size(), 1u);
  const gui::TrayMessage& message = tray.messages().front();
  const QString headline = QString::fromStdString(alerts::digest_headline(alerts::AlertKind::balance_stop, 2));
  EXPECT_EQ(message.icon, QSystemTrayIcon::Critical);
  EXPECT_EQ(message.title, "campaign_desk");
  EXPECT_EQ(message.text.toStdString(), (headline + "\nalpha、beta").toStdString());
  EXPECT_EQ(text_of("status_var"), "🔔 " + headline);
  EXPECT_EQ(log_entries().filter("🔔").size(), 1) << log_entries().join("\n").toStdString();
  EXPECT_TRUE(log_has("🔔 " + message.text));

  gui->notebook()->setCurrentIndex(4);  // the live monitor, with the log panel
  QTest::qWait(50);
  EXPECT_TRUE(root->grab().save(QString::fromStdString((screenshot_dir() / "window-alert.png").string()), "PNG"));

  // Told once: the next window begins with the next alert.
  clock->advance(kWindowSeconds);
  tray.poll();
  EXPECT_EQ(tray.messages().size(), 1u);
}

// The icon follows the message's gravest alert; the timed states come from
// poll, which the window runs once a second.
TEST_F(Tray, EachAlertKindTellsWithItsSeverity) {
  const struct {
    const char* name;
    SessionEvent event;
    double wait_seconds;
    QSystemTrayIcon::MessageIcon icon;
    const char* text;
  } cases[] = {
      {"balance stop", events::BalanceStop{2.5}, 0, QSystemTrayIcon::Critical,
       "[alpha] 余额不足，已停止（可用 2.5 USD）"},
      {"left unchecked", events::LeftAfterStop{0, 0, std::string("超时")}, 0, QSystemTrayIcon::Warning,
       "[alpha] 停止后无法确认交易所上的挂单和持仓：超时"},
      {"orders left", events::LeftAfterStop{2, 1, std::nullopt}, 0, QSystemTrayIcon::Critical,
       "[alpha] 停止后交易所上仍有 2 个挂单、1 个持仓"},
      {"refusals lasting", events::RefusalsBegan{std::nullopt}, 120, QSystemTrayIcon::Warning, nullptr},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    clock = std::make_shared<ManualClock>();
    open_on_manual_clock();
    report_from_a_session_thread({{"alpha", test_case.event}});
    clock->advance(test_case.wait_seconds);
    gui->tray().poll();
    clock->advance(kWindowSeconds);
    gui->tray().poll();
    ASSERT_EQ(gui->tray().messages().size(), 1u);
    EXPECT_EQ(gui->tray().messages().front().icon, test_case.icon);
    if (test_case.text) {
      EXPECT_EQ(gui->tray().messages().front().text.toStdString(), test_case.text);
    }
    close_window();
  }
  EXPECT_EQ(gui::tray_icon_for(alerts::AlertSeverity::info), QSystemTrayIcon::Information);
}

}  // namespace
}  // namespace campaign_desk::testing

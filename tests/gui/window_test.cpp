// The window shell at start-up, and the control centre and live monitor:
// start and stop, the run status, the statistics refresh and its counters.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "engine/account_ledger.h"
#include "gui/fleet_watch.h"
#include "gui/modern_widgets.h"
#include "gui/option_spin_box.h"
#include "gui/theme.h"
#include "tests/gui/gui_test_support.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

// Each test opens the real window in-process, drives it through widgets found by object name, and
// compares labels, tables, message boxes and log entries with the account manager and the grinders
// behind them. Starts and stops run as background tasks whose results are posted back to the
// window, so a test waits for a visible change or for the tasks to go idle before it checks.
// Replies of the fake exchange are set up before the start that uses them. Where a test must show
// that nothing more happens, it lets the event loop run a little longer and then compares exact
// counts.
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

using WindowStart = GuiTest;

TEST_F(WindowStart, AFirstStartWritesAnEmptyFileAndBeginsTheLog) {
  open_window();
  EXPECT_NE(printed->text().find("✅ 已重置 0 个账户的登录状态"), std::string::npos);
  EXPECT_NE(read_bytes(accounts_file).find("\"accounts\": []"), std::string::npos) << read_bytes(accounts_file);
  // The whole list is compared, so an extra, missing or reordered start-up entry fails here.
  EXPECT_EQ(log_entries(), (QStringList{"📊 总积分更新: 0.00分", "🎯 QuorlinV6 已启动（网络熔断保护已启用）",
                                        "💡 同时参与 Maker Points 和 Uptime Campaign", "📋 请先在「账户管理」中添加账户"}));
  EXPECT_EQ(root->windowTitle(), "🎯 StandX QuorlinV6");
  EXPECT_EQ(root->size(), QSize(1150, 835));
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  EXPECT_EQ(root->minimumSize(), root->maximumSize());
  auto* tabs = find<QTabWidget>("notebook");
  QStringList titles;
  for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
  EXPECT_EQ(titles, (QStringList{"  📊 活动总览  ", "  👥 账户管理  ", "  ⚙️ 策略配置  ", "  🎮 控制中心  ",
                                 "  📈 实时监控  ", "  📉 收益曲线  "}));
  EXPECT_EQ(text_of("status_var"), "就绪");
  EXPECT_EQ(text_of("global_status_var"), "⏸️ 待机中");
  EXPECT_TRUE(find<QPushButton>("start_all_btn")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("stop_all_btn")->isEnabled());
  // A plain findChild is used because the label is expected to be absent in a normal run, and a
  // null result is the answer wanted.
  EXPECT_EQ(root->findChild<QLabel*>("sandbox_notice"), nullptr);
}

// A login belongs to a running session, so a stored "is_active": true must not survive a restart.
// The reset is checked in the manager, in the file on disk, in the table's state column and in the
// printed count.
TEST_F(WindowStart, AccountsStoredAsLoggedInStartLoggedOut) {
  // The record has four fields only, so loading must cope with the other account settings being
  // absent.
  write_bytes(accounts_file, R"({"accounts": [{"name": "a", "wallet_address": "0xA", "private_key": "k", "is_active": true}]})");
  open_window();
  EXPECT_FALSE(manager->get_account("0xA")->is_active);
  EXPECT_NE(read_bytes(accounts_file).find("\"is_active\": false"), std::string::npos);
  EXPECT_EQ(find<QTableView>("account_tree")->model()->index(0, 5).data().toString(), "⭕ 未登录");
  EXPECT_NE(printed->text().find("✅ 已重置 1 个账户的登录状态"), std::string::npos);
}

// The notice is read once after opening and again after a stop has rewritten the status texts,
// because both share the status area and the notice must outlast them.
TEST_F(WindowStart, TheSandboxSaysSoInTitleAndStatusBar) {
  open_window(gui::GuiOptions{.sandbox = true});
  EXPECT_TRUE(root->windowTitle().contains("不使用真实资金")) << root->windowTitle().toStdString();
  EXPECT_TRUE(text_of("sandbox_notice").contains("不使用真实资金"));
  gui->_update_stop_ui(0);  // status texts do not replace it
  EXPECT_TRUE(text_of("sandbox_notice").contains("沙盒"));
}

// A command that throws shows one error box with its text; the window goes on
// working, and the next command runs as usual.
TEST_F(WindowStart, AHandlerThatThrowsShowsABoxAndTheWindowGoesOn) {
  open_window();
  // The root window is the button's parent, so Qt deletes the button together with the window. The
  // object name set next is what lets click() find it.
  auto* failing = new gui::ModernButton(root.get(), QStringLiteral("x"), [] { throw std::runtime_error("磁盘已满"); });
  failing->setObjectName(QStringLiteral("failing_btn"));
  click("failing_btn");
  // This must be a fatal check, since the lines below index the first box.
  ASSERT_EQ(watcher->boxes().size(), 1u) << watcher->describe();
  EXPECT_EQ(watcher->boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(watcher->boxes()[0].title, "错误");
  EXPECT_EQ(watcher->boxes()[0].text, "磁盘已满");

  // The form is still empty, so this command answers with a box of its own. That shows ordinary
  // handlers still run after one has thrown.
  click("add_account_btn");
  ASSERT_EQ(watcher->boxes().size(), 2u) << watcher->describe();
  EXPECT_EQ(watcher->boxes()[1].text, "请填写所有必填字段");
  // A second throw is reported like the first: the count goes from 2 to 3, so the failing button
  // was not disabled by its first error.
  click("failing_btn");
  EXPECT_EQ(watcher->boxes().size(), 3u) << watcher->describe();
}

// Fills the manager with three accounts before any window exists, so that the window finds them
// when it opens. None is logged in; a test picks the wallets it needs with log_in, and the others
// serve as the ones that must not be counted.
class ControlCentre : public GuiTest {
 protected:
  // The base set-up runs first because the accounts file and the fake logins used here belong to
  // it. The three accounts share one key and differ by wallet address, which is what the tests
  // look them up by.
  void SetUp() override {
    GuiTest::SetUp();
    manager = std::make_shared<AccountManager>(accounts_file, logins);
    manager->add_account("alpha", "0xA", kKey);
    manager->add_account("beta", "0xB", kKey);
    manager->add_account("idle", "0xC", kKey);
  }
  QString stats_cell(int row, int column) {
    return find<QTableView>("stats_tree")->model()->index(row, column).data().toString();
  }
  int stats_rows() { return find<QTableView>("stats_tree")->model()->rowCount(); }
};

// The first click comes before any login and must only show a box. The second starts alpha and
// beta, while the third account stays logged out and so appears in none of the counts.
TEST_F(ControlCentre, StartAndStopFlipTheButtonsAndTheRunStatus) {
  open_window();
  click("start_all_btn");
  ASSERT_EQ(watcher->boxes().size(), 1u);
  EXPECT_EQ(watcher->boxes()[0].text, "请先登录账户");

  log_in({"0xA", "0xB"});
  click("start_all_btn");
  EXPECT_TRUE(log_has("📋 找到 2 个会话"));
  // This entry is read straight after the click, so it has to be written before the background
  // work reports back.
  EXPECT_EQ(log_entries().back(), "🔄 后台启动 2 个账户，请稍候...");
  // The buttons flip when the start's result reaches the window, not at the click, hence the wait
  // before the status texts are read.
  ASSERT_TRUE(wait_until([&] { return !find<QPushButton>("start_all_btn")->isEnabled(); }));
  EXPECT_TRUE(find<QPushButton>("stop_all_btn")->isEnabled());
  EXPECT_EQ(text_of("global_status_var"), "▶️ 2 个账户运行中");
  EXPECT_EQ(text_of("status_var"), "🚀 2 个账户已启动");
  // Exactly one points entry is expected: a start recomputes the total once, not once for each
  // account.
  EXPECT_TRUE(log_entries().filter("📊 总积分: 5.49分 | Maker Hours: ").size() == 1) << log_entries().join("\n").toStdString();
  ASSERT_TRUE(wait_until([&] { return text_of("running_accounts") == "2"; }, 5000));

  click("stop_all_btn");
  ASSERT_TRUE(wait_until([&] { return find<QPushButton>("start_all_btn")->isEnabled(); }));
  EXPECT_FALSE(find<QPushButton>("stop_all_btn")->isEnabled());
  EXPECT_EQ(text_of("global_status_var"), "⏸️ 已停止");
  EXPECT_EQ(text_of("status_var"), "⏹️ 2 个账户已停止");
  // The wait runs the event loop, which delivers log entries that are still queued.
  QTest::qWait(150);
  EXPECT_TRUE(log_has("⏹️ alpha 已停止"));
  EXPECT_TRUE(log_has("✅ beta 已启动"));
  // A stop that leaves nothing behind shows no box and no warning.
  ASSERT_TRUE(gui->background_tasks().wait_idle(10000));
  QTest::qWait(150);
  // The one box is still the login reminder from the first click, so the stop itself added none.
  EXPECT_EQ(watcher->boxes().size(), 1u) << watcher->describe();
  EXPECT_TRUE(log_entries().filter("停止后").isEmpty()) << log_entries().join("\n").toStdString();
}

// Accounts whose cancels fail at the stop keep two orders each: after a stop
// of all, and after a logout, one warning box names them all.
TEST_F(ControlCentre, OrdersLeftAfterAStopShowOneBoxNamingTheAccounts) {
  // Both routes run in one test on the same manager and watcher, so each pass opens and closes its
  // own window and has to leave no session behind for the next.
  for (const char* action : {"stop_all_btn", "logout_selected_btn"}) {
    SCOPED_TRACE(action);
    open_window();
    log_in({"0xA", "0xB", "0xC"});
    for (const char* wallet : {"0xA", "0xB"}) {
      auto exchange = logins->exchange_of(wallet);
      // The default reply keeps listing the same two orders while the cancel below keeps failing,
      // so the check after the stop finds 2 orders and 0 positions. The third account keeps its
      // ordinary replies and must not be named.
      exchange->set_default("get_open_orders", reply({{"result", Json::array({Json{{"id", 1}}, Json{{"id", 2}}})}}));
      exchange->set_default("cancel_all_orders", fail_status(503, "Service Unavailable"));
    }
    click("start_all_btn");
    ASSERT_TRUE(wait_until([&] { return text_of("running_accounts") == "3"; }, 5000));
    // The watcher keeps its boxes across both passes, so the expected number is counted from here.
    const std::size_t boxes_before = watcher->boxes().size();

    // A logout acts on the selected rows, whereas the stop button needs no selection.
    if (std::string(action) == "logout_selected_btn") select_account_rows({0, 1, 2});
    click(action);
    ASSERT_TRUE(watcher->wait_for(boxes_before + 1)) << watcher->describe();
    // Once the first box is there, the remaining work and its posted results are given time to
    // finish. Without this, a second box for the other account could arrive after the count was
    // checked.
    ASSERT_TRUE(gui->background_tasks().wait_idle(10000));
    QTest::qWait(150);

    ASSERT_EQ(watcher->boxes().size(), boxes_before + 1) << watcher->describe();
    const ShownBox& box = watcher->boxes().back();
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.title, "提示");
    EXPECT_TRUE(box.text.contains("alpha：2 个挂单、0 个持仓")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("beta：2 个挂单、0 个持仓")) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains("idle")) << box.text.toStdString();
    EXPECT_TRUE(log_has("[alpha] ⚠️ 停止后仍有 2 个挂单、0 个持仓，请检查交易所"));
    EXPECT_TRUE(log_has("[beta] ⚠️ 停止后仍有 2 个挂单、0 个持仓，请检查交易所"));
    EXPECT_TRUE(log_entries().filter("[idle] ⚠️").isEmpty());
    // The stop button leaves the accounts logged in, so they are logged out here and the next pass
    // starts from fresh logins.
    manager->logout_all_accounts();
    close_window();
  }
}

// Each account's first pass hedges a fill that costs 0.25 (fees only): two
// of them pass a fleet limit of 0.45, and every account stops as the stop
// button stops them, the reason in the log and the status bar; the next UTC
// day the setting starts them again.
TEST_F(ControlCentre, TheFleetsDailyLossLimitStopsEveryAccountAndTheNextDayStartsThemAgain) {
  logins->prepare = [](FakeExchange& exchange) {
    exchange.script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
  };
  open_window();
  root->findChild<gui::OptionVariable*>("close_cooldown_var")->set(0);
  // The limit lies between one account's loss and the sum: 0.25 alone stays below 0.45, while 0.25
  // + 0.25 = 0.50 passes it. Only a check that adds up the accounts can trigger the stop.
  root->findChild<gui::OptionVariable*>("fleet_max_daily_loss_var")->set_text("0.45");
  root->findChild<gui::OptionVariable*>("restart_next_utc_day_var")->set(1);
  log_in({"0xA", "0xB"});
  click("start_all_btn");
  // The session is looked up at each call, so the checks after the restart read the grinder that
  // is current then.
  const auto grinder = [&](const char* wallet) { return manager->get_session(wallet)->dual_grinder; };
  // Both hedges must be counted first; with only one of them the sum would be 0.25 and the check
  // below would stop nothing.
  ASSERT_TRUE(wait_until([&] { return grinder("0xA")->activity().hedges == 1 && grinder("0xB")->activity().hedges == 1; },
                         5000));
  // Both still run at this point, so the stop that follows comes from the fleet check and not from
  // an account ending by itself.
  ASSERT_TRUE(grinder("0xA")->running() && grinder("0xB")->running());
  const double now = ManualClock().wall_time();  // the grinders' day

  // The check is called directly with a chosen time, which lets the test move to another day
  // without waiting.
  gui->fleet_watch().check(now);
  EXPECT_TRUE(log_has("⛔ 今日（UTC）全部账户手续费和平仓亏损 $0.50 已达全部账户每日亏损上限 $0.45，停止所有账户"))
      << log_entries().join("\n").toStdString();
  EXPECT_TRUE(log_has("💡 下一个 UTC 日将自动重新启动（次日自动重启）"));
  ASSERT_TRUE(gui->background_tasks().wait_idle(10000));
  // The stop's result comes back as a posted call (the start button is enabled
  // before the start's own result has come back, so it cannot tell).
  ASSERT_TRUE(wait_until([&] { return text_of("global_status_var") == "⏸️ 已停止"; }));
  EXPECT_TRUE(find<QPushButton>("start_all_btn")->isEnabled());
  EXPECT_FALSE(grinder("0xA")->running());
  EXPECT_FALSE(grinder("0xB")->running());
  EXPECT_EQ(text_of("status_var"), "⛔ 全部账户每日亏损上限：今日（UTC）$0.50 ≥ $0.45，已停止所有账户");
  QTest::qWait(150);
  EXPECT_TRUE(log_has("⏹️ alpha 已停止") && log_has("⏹️ beta 已停止"));
  // The stop's check asked the exchange what is left, after the exit cancel.
  for (const char* wallet : {"0xA", "0xB"}) {
    const std::vector<std::string> ops = logins->exchange_of(wallet)->ops();
    // Searching from the back finds the last cancel. The range from rbegin up to it then holds
    // only the calls made later, so finding "get_open_orders" there proves that the orders were
    // asked for after the final cancel.
    const auto last_cancel = std::find(ops.rbegin(), ops.rend(), "cancel_all_orders");
    ASSERT_NE(last_cancel, ops.rend()) << wallet;
    EXPECT_NE(std::find(ops.rbegin(), last_cancel, "get_open_orders"), last_cancel) << wallet;
  }

  // Still the same day: nothing starts, and nothing is stopped again.
  gui->fleet_watch().check(now + 60);
  EXPECT_FALSE(grinder("0xA")->running());
  EXPECT_EQ(log_entries().filter("停止所有账户").size(), 1);

  // Start of the day plus 86400 seconds is the next UTC midnight, and 60 more put the check one
  // minute into the new day, whatever the time of day was before.
  gui->fleet_watch().check(utc_day_start(now) + 86400 + 60);
  EXPECT_TRUE(log_has("🔄 新的 UTC 日：alpha 此前因每日亏损上限停止，按次日自动重启重新启动"));
  EXPECT_TRUE(log_has("🔄 新的 UTC 日：beta 此前因每日亏损上限停止，按次日自动重启重新启动"));
  ASSERT_TRUE(wait_until([&] { return grinder("0xA")->running() && grinder("0xB")->running(); }, 5000));
  ASSERT_TRUE(wait_until([&] { return !find<QPushButton>("start_all_btn")->isEnabled(); }));
}

TEST_F(ControlCentre, AStartInWhichEveryAccountFailsChangesNothing) {
  // The size "abc" cannot be read as a number, so the login works and the failure comes only when
  // the grinder is started.
  manager->update_account("0xA", [](AccountInfo& account) { account.strategy_order_size = "abc"; });
  open_window();
  log_in({"0xA"});
  click("start_all_btn");
  ASSERT_TRUE(gui->background_tasks().wait_idle(5000));
  QTest::qWait(150);
  bool failure = false;
  // Only the beginning of the entry is compared, as the reason that follows is free text.
  for (const QString& entry : log_entries()) failure |= entry.startsWith("❌ 0xA 启动失败：");
  EXPECT_TRUE(failure);
  EXPECT_TRUE(find<QPushButton>("start_all_btn")->isEnabled());
  EXPECT_EQ(text_of("global_status_var"), "⏸️ 待机中");
  EXPECT_FALSE(manager->get_session("0xA")->dual_grinder->running());
}

// With no sessions the stop still goes through its background task and reports a count of 0, and
// the window ends in the stopped state with the start button usable.
TEST_F(ControlCentre, StopWithNobodyLoggedInReportsZero) {
  open_window();
  gui->stop_all();  // the button is disabled at start; the action itself refuses nothing
  EXPECT_EQ(log_entries().back(), "🔄 后台停止 0 个账户，请稍候...");
  ASSERT_TRUE(wait_until([&] { return text_of("status_var") == "⏹️ 0 个账户已停止"; }));
  EXPECT_EQ(text_of("global_status_var"), "⏸️ 已停止");
  EXPECT_TRUE(find<QPushButton>("start_all_btn")->isEnabled());
}

TEST_F(ControlCentre, TheRefreshShowsEachLoggedInAccountAndTheTotals) {
  logins->prepare = [](FakeExchange& exchange) {
    // The exchange sends points as a string of whole millionths: "2743501" is 2.743501 points,
    // shown as 2.74分.
    exchange.set_default("get_maker_points", reply(Json{{"maker_point", "2743501"}}));
  };
  open_window();
  log_in({"0xA", "0xB"});
  gui->update_stats_timer();
  // The first counter covers all stored accounts and the second only those logged in. The table
  // follows the second, so the idle account has no row.
  EXPECT_EQ(text_of("total_accounts"), "3");
  EXPECT_EQ(text_of("active_accounts"), "2");
  ASSERT_EQ(stats_rows(), 2);
  EXPECT_EQ(stats_cell(0, 0), "alpha");
  EXPECT_EQ(stats_cell(0, 1), "0");
  EXPECT_EQ(stats_cell(0, 2), "0.0 分钟");
  EXPECT_EQ(stats_cell(0, 3), "2.74分");
  EXPECT_EQ(stats_cell(0, 5), "❌");
  EXPECT_EQ(stats_cell(0, 6), "❌");
  EXPECT_EQ(text_of("running_accounts"), "0");
  // The points total is the first refresh's, until a start recomputes it.
  EXPECT_EQ(text_of("total_maker_points"), "0.00分");
  // Two accounts give 2 × 2743501 = 5487002 millionths, shown as 5.49分. The cached total stays in
  // the raw unit, so rounding happens only for display.
  gui->_update_total_points_immediate();
  EXPECT_EQ(text_of("total_maker_points"), "5.49分");
  EXPECT_EQ(gui->cached_total_points(), 2 * 2743501.0);
  EXPECT_TRUE(log_entries().back().startsWith("📊 总积分: 5.49分 | Maker Hours: ")) << log_entries().back().toStdString();

  // Running grinders show as such and keep the run status up to date.
  click("start_all_btn");
  ASSERT_TRUE(wait_until([&] {
    return stats_rows() == 2 && stats_cell(0, 5) == "✅" && stats_cell(1, 6) == "✅";
  }));
  EXPECT_EQ(text_of("running_accounts"), "2");
  // How many cycles have run depends on timing, so only a change from zero is checked.
  EXPECT_NE(text_of("total_cycles"), "0");
  EXPECT_EQ(text_of("global_status_var"), "▶️ 2 个账户运行中");
}

// Each account's first pass hedges a 0.005 BTC fill of 100000 at 99990:
// $0.25 of fees and $0.30 of cost against its 2,500 points. The net values
// the points at the strategy tab's option, in the control centre's rows and
// in the monitor's counters, which sum the rows.
TEST_F(ControlCentre, TheCostFiguresValueThePointsAtTheStrategyTabsOption) {
  logins->prepare = [](FakeExchange& exchange) {
    // In millionths this is 2,500 points, or 2.5 of the thousands that the option puts a value on.
    exchange.set_default("get_maker_points", reply(Json{{"maker_point", "2500000000"}}));
    // Closing 0.005 at 99990 after an entry at 100000 loses 0.005 × 10 = $0.05. With the $0.25 of
    // fees that makes the cost of $0.30.
    exchange.set_default("get_symbol_price", reply({{"mark_price", "99990"}}));
    exchange.script("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "100000"}}})));
    exchange.script("close_position", reply({{"code", 0}, {"message", "ok"}}));
  };
  open_window();
  log_in({"0xA", "0xB"});
  auto* point_value = root->findChild<gui::OptionVariable*>(QStringLiteral("usd_per_1000_points_var"));
  ASSERT_NE(point_value, nullptr);
  point_value->set_text(QStringLiteral("0.2"));
  click("start_all_btn");
  ASSERT_TRUE(wait_until([&] {
    // The refresh is called inside the wait, since the cost cell can change only when the table is
    // refilled after the hedge.
    gui->update_stats_timer();
    return stats_rows() == 2 && stats_cell(0, 8) == "$0.30" && stats_cell(1, 8) == "$0.30";
  }));
  // Net is the value of 2.5 thousand points minus the cost of 0.30. At 0.2 that is 0.50 - 0.30 =
  // 0.20 for a row and 0.40 for both; at 0.1 it is 0.25 - 0.30 = -0.05, the one case in the danger
  // colour.
  const struct {
    const char* value;
    const char* row_net;
    const char* total_net;
    const char* net_color;  // red once the cost outweighs the points
  } cases[] = {{"0.2", "$0.20", "$0.40", gui::COLORS.success},
               {"0.1", "$-0.05", "$-0.10", gui::COLORS.danger},
               {"3", "$7.20", "$14.40", gui::COLORS.success},
               {"1", "$2.20", "$4.40", gui::COLORS.success}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A new option value takes effect at the next refresh, while the grinders go on running.
    point_value->set_text(QString::fromLatin1(c.value));
    gui->update_stats_timer();
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(stats_cell(row, 7), "$0.25");
      // Cost per 1,000 points is 0.30 / 2.5 = 0.12. It does not depend on the option, and the
      // fleet's figure is the same because 0.60 / 5 = 0.12.
      EXPECT_EQ(stats_cell(row, 9), "$0.12");
      EXPECT_EQ(stats_cell(row, 10), c.row_net);
      EXPECT_EQ(stats_cell(row, 11), "$0.30");  // the UTC day's cost: this session's only
    }
    EXPECT_EQ(text_of("total_day_cost"), "$0.60");
    EXPECT_EQ(text_of("total_fees"), "$0.50");
    EXPECT_EQ(text_of("total_cost"), "$0.60");
    EXPECT_EQ(text_of("cost_per_1000_points"), "$0.12");
    EXPECT_EQ(text_of("total_net"), c.total_net);
    EXPECT_EQ(find<QLabel>("total_net")->palette().color(QPalette::WindowText), QColor(c.net_color));
  }
  auto* tabs = find<QTabWidget>("notebook");
  // The tab is found by part of its title, because the titles carry an icon and padding and their
  // positions may change.
  for (int tab = 0; tab < tabs->count(); ++tab)
    if (tabs->tabText(tab).contains(QStringLiteral("实时监控"))) tabs->setCurrentIndex(tab);
  root->show();
  // The event loop needs a moment to lay out and paint the tab before it is grabbed.
  QTest::qWait(50);
  QDir().mkpath(QString::fromStdString(screenshot_dir().string()));
  EXPECT_TRUE(root->grab().save(QString::fromStdString((screenshot_dir() / "5-monitor-costs.png").string()), "PNG"));
  for (int tab = 0; tab < tabs->count(); ++tab)
    if (tabs->tabText(tab).contains(QStringLiteral("控制中心"))) tabs->setCurrentIndex(tab);
  QTest::qWait(50);
  EXPECT_TRUE(root->grab().save(QString::fromStdString((screenshot_dir() / "4-control-costs.png").string()), "PNG"));
  // The grinders are stopped and their tasks awaited before the fixture is taken down.
  click("stop_all_btn");
  ASSERT_TRUE(gui->background_tasks().wait_idle(5000));
}

// "12.5" is not a whole number of millionths, so the refresh gives up: the label keeps its former
// text and no points entry is logged.
TEST_F(ControlCentre, PointsThatAreNotAWholeNumberEndTheRefreshSilently) {
  logins->prepare = [](FakeExchange& exchange) {
    exchange.set_default("get_maker_points", reply(Json{{"maker_point", "12.5"}}));
  };
  open_window();
  log_in({"0xA"});
  // The text is remembered rather than written out, so the test depends only on its staying the
  // same.
  const QString before = text_of("total_maker_points");
  gui->_update_total_points_immediate();
  EXPECT_EQ(text_of("total_maker_points"), before);
  EXPECT_FALSE(log_entries().back().startsWith("📊 总积分:"));
}

}  // namespace
}  // namespace campaign_desk::testing

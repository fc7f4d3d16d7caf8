// Pictures of the window for review: every tab with accounts at work, the
// strategy dialog and each kind of message box, saved as PNG files.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "gui/message_boxes.h"
#include "gui/option_spin_box.h"
#include "gui/passphrase_dialogs.h"
#include "gui/screenshot_tour.h"
#include "tests/gui/gui_test_support.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

// Puts the window, its dialogs and its message boxes into chosen states and saves what they paint
// as PNG files in screenshot_dir(). The tests check that each widget appeared and its picture was
// written, not how it looks. The window tests fill the manager before open_window(), then log in
// and click as a user would. The passphrase test needs no main window: it opens two stores, one
// with a passphrase and one without, and pictures each blocking dialog from a timer.
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// grab() paints the widget into a pixmap rather than copying the screen, so windows lying over it
// do not show. False means that the file could not be written.
bool save(QWidget* widget, const std::string& name) {
  return widget->grab().save(QString::fromStdString((screenshot_dir() / name).string()), "PNG");
}

using WindowPictures = GuiTest;

TEST_F(WindowPictures, EveryTabTheDialogAndEachBoxKind) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("主账户", "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23", kKey, "bsc",
                       "socks5://user:pw@proxy.example.com:1080");
  manager->add_account("备用账户-2", "0xB", kKey, "solana");
  manager->add_account("idle", "0xC", kKey);
  manager->update_account("0xB", [](AccountInfo& account) {
    account.strategy_order_size = "0.01";
    account.strategy_close_cooldown = 150;
  });
  open_window();
  root->show();
  log_in({"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23", "0xB"});
  click("start_all_btn");
  // The third account is never logged in, so starting all of them gives 2 running and leaves an
  // idle row for the pictures.
  ASSERT_TRUE(wait_until([&] { return text_of("running_accounts") == "2"; }));
  gui->log("a message\nwith a second line");
  // Runs the event loop for a moment so that pending refreshes and the worker lines in the log are
  // painted before the tabs are saved.
  QTest::qWait(200);
  ASSERT_TRUE(gui::save_tab_screenshots(*gui, QString::fromStdString(screenshot_dir().string())));

  select_account_rows({1});
  click("config_strategy_btn");
  // The click returns with the dialog still open, so it can be looked up, pictured and closed
  // right here, unlike the passphrase dialogs below.
  auto* dialog = root->findChild<QDialog*>("strategy_dialog");
  ASSERT_NE(dialog, nullptr);
  QTest::qWait(50);
  EXPECT_TRUE(save(dialog, "dialog-strategy.png"));
  dialog->close();

  const struct {
    QMessageBox::Icon icon;
    const char* title;
    const char* text;
    QMessageBox::StandardButtons buttons;
    const char* file;
  } boxes[] = {
      {QMessageBox::Information, "预设策略已应用",
       "🎯 双吃+100%积分策略（波动小时）\n\n已自动设置：\n• 目标 BPS: 9 bps（100%积分）\n• 价格调整阈值: 2 bps",
       QMessageBox::Ok, "box-info.png"},
      {QMessageBox::Warning, "提示", "没有已登录的账户\n请先「登录选中」账户", QMessageBox::Ok, "box-warning.png"},
      {QMessageBox::Critical, "登录失败",
       "账户登录失败！\n\n钱包: 0x2c7536E3605D9C16a7a3D7b1898e529396a65c23\n错误: 401 Unauthorized\n\n💡 请运行 "
       "test_auth 进行详细诊断",
       QMessageBox::Ok, "box-error.png"},
      {QMessageBox::Question, "确认", "删除 2 个账户？", QMessageBox::Yes | QMessageBox::No, "box-question.png"},
      {QMessageBox::Critical, "错误", "输入无效: strategy_bps_target 为 40，超出范围 1 到 30 bps", QMessageBox::Ok,
       "box-error-range.png"},
  };
  for (const auto& spec : boxes) {
    // The box is only shown, not executed, so the loop goes on without an answer; it is destroyed
    // at the end of each pass, before the next one appears.
    const auto box = gui::make_message_box(root.get(), spec.icon, QString::fromUtf8(spec.title),
                                           QString::fromUtf8(spec.text), spec.buttons);
    // Set before show(), because the wait below runs events and so gives the fixture's watcher a
    // chance to act on an open box.
    box->setProperty("answered", true);  // shown for its picture only
    box->show();
    QTest::qWait(30);
    EXPECT_TRUE(save(box.get(), spec.file)) << spec.file;
  }
}

// The strategy tab after apply met a field that is not a number: the status
// bar's text and the marked field, and the field's tooltip on its own.
TEST_F(WindowPictures, TheStrategyTabWithAFieldThatIsNoNumber) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("主账户", "0xA", kKey);
  open_window();
  root->show();
  log_in({"0xA"});
  gui->notebook()->setCurrentIndex(2);
  auto* threshold = root->findChild<gui::OptionVariable*>("price_threshold_var");
  threshold->set_text("1..0");
  ::testing::internal::CaptureStderr();
  // What the apply writes to stderr about the bad field is captured around the click and dropped.
  click("apply_strategy_btn");
  ::testing::internal::GetCapturedStderr();
  QTest::qWait(50);
  EXPECT_TRUE(save(root.get(), "3-strategy-bad-field.png"));

  gui::OptionSpinBox* field = nullptr;
  // The name belongs to the variable, not to the widget that edits it, so the field is found by
  // comparing variables.
  for (auto* box : root->findChildren<gui::OptionSpinBox*>())
    if (box->variable() == threshold) field = box;
  ASSERT_NE(field, nullptr);
  // Placed at the middle of the field's lower edge: a field 120 wide and 24 high gives the point
  // (60, 24), mapped to the screen. With an empty tooltip Qt shows nothing, and the check for tip
  // below fails.
  QToolTip::showText(field->mapToGlobal(QPoint(field->width() / 2, field->height())), field->toolTip(), field);
  QTest::qWait(50);
  QWidget* tip = nullptr;
  // Qt's tooltip label is a private class, so it can be recognised only by its class name; the
  // visibility test passes over one that is already hidden.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(save(tip, "3-strategy-bad-field-tooltip.png"));
  QToolTip::hideText();
}

// Saves the first visible top-level widget named `name` as `file` once it is
// shown, then presses its cancel button (or closes it).
void grab_then_cancel(const char* name, const char* file, bool& saved) {
  // The dialogs block their caller, so the picture must be taken from inside their event loop. The
  // timer is started beforehand and tries every 30 ms until the named widget is visible. It writes
  // to saved by reference, so that variable must outlive it.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, name, file, &saved] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != QLatin1String(name) || !widget->isVisible()) continue;
      saved = save(widget, file);
      if (auto* cancel = widget->findChild<QPushButton*>(QStringLiteral("passphrase_cancel_btn"))) cancel->click();
      else widget->close();
      // The timer is still running this very function, so it is deleted later from the event loop,
      // not here.
      timer->deleteLater();
      return;
    }
  });
  timer->start(30);
}

TEST(PassphrasePictures, TheFourPassphraseDialogsAndTheStopWarning) {
  StoreFolder folder;
  ScopedPrintCapture quiet;
  {
    // This manager is confined to its own block, so the folder is opened afresh below with the
    // passphrase already set.
    const auto manager = folder.open();
    ASSERT_TRUE(manager->add_account("a", "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23", kKey));
    manager->set_passphrase("open sesame", PassphraseCost::lowest());
  }
  const auto with_passphrase = folder.open();
  StoreFolder plain_folder;
  const auto without_passphrase = plain_folder.open();
  QWidget parent;
  parent.resize(1150, 830);
  const struct {
    const char* name;
    const char* file;
    bool (*run)(QWidget*, AccountManager&);
    AccountManager& manager;
  } dialogs[] = {
      {"unlock_dialog", "dialog-unlock.png", gui::run_unlock_dialog, *with_passphrase},
      {"set_passphrase_dialog", "dialog-passphrase-set.png", gui::run_set_passphrase_dialog, *without_passphrase},
      {"change_passphrase_dialog", "dialog-passphrase-change.png", gui::run_change_passphrase_dialog,
       *with_passphrase},
      {"remove_passphrase_dialog", "dialog-passphrase-remove.png", gui::run_remove_passphrase_dialog,
       *with_passphrase},
  };
  // Three rows share the manager that has a passphrase. That works because each dialog is
  // cancelled, so none of them changes or removes it.
  for (const auto& dialog : dialogs) {
    bool saved = false;
    // Must come before run(), which returns only once the timer has closed the dialog.
    grab_then_cancel(dialog.name, dialog.file, saved);
    dialog.run(&parent, dialog.manager);
    EXPECT_TRUE(saved) << dialog.file;
  }

  const auto box = gui::make_message_box(
      &parent, QMessageBox::Warning, QStringLiteral("提示"),
      QStringLiteral("⚠️ 以下账户停止后交易所上可能仍有挂单或持仓，请检查交易所：\n\n主账户：1 个挂单、1 个持仓\n"
                     "备用账户-2：无法确认（503 Service Unavailable）"),
      QMessageBox::Ok);
  box->setProperty("answered", true);  // shown for its picture only
  box->show();
  QTest::qWait(30);
  EXPECT_TRUE(save(box.get(), "box-left-behind.png"));
}

}  // namespace
}  // namespace campaign_desk::testing

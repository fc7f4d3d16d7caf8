// The strategy dialog of one account (all or nothing) and the strategy tab
// (the global-settings conversion, apply, presets, the option spin boxes).
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>

#include "accounts/effective_settings.h"
#include "gui/option_spin_box.h"
#include "gui/strategy_fields.h"
#include "tests/gui/gui_test_support.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

// Every account these tests add shares this one key, so accounts differ only by name, address and
// overrides.
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Fixture for the dialog of a single account, which is always row 0 of the list. Tests reach the
// dialog through the window's own buttons and then compare three places: the widgets, the
// manager's copy of the account and the raw accounts file.
class StrategyDialog : public GuiTest {
 protected:
  // The order matters: the base set-up comes first, and the account is added before the window
  // opens, so that row 0 exists when open_dialog selects it.
  void SetUp() override {
    GuiTest::SetUp();
    manager = std::make_shared<AccountManager>(accounts_file, logins);
    manager->add_account("alpha", "0xA", kKey);
    open_window();
  }
  // Presses the real button on row 0 and looks the dialog up by object name, so it returns null if
  // none opened. After a dialog has closed, calling this again gives a new one filled from the
  // account as it is then stored.
  QDialog* open_dialog() {
    select_account_rows({0});
    click("config_strategy_btn");
    return root->findChild<QDialog*>("strategy_dialog");
  }
  // The index is the field's place in the dialog: 0 is the order size, 1 the leverage, 2 the BPS
  // target, 4 the quiet period in minutes, 5 the reorder delay and 6 the volatility threshold. An
  // index outside 0 to 6 finds no widget, and the callers use the result unchecked.
  QLineEdit* field(QDialog* dialog, int i) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("strategy_field_%1").arg(i));
  }
  // Works for save, clear and cancel alike. Callers keep the dialog in a QPointer, which turns
  // null once the deletion has run; a refused save leaves it set, and that is how the tests tell
  // the two outcomes apart.
  void press(QDialog* dialog, const char* button) {
    dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    QTest::qWait(0);  // the dialog deletes itself on close
  }
  // Returns a copy taken at the moment of the call, so call it again after each press to see the
  // new state. The account must exist, as the result is dereferenced unchecked.
  AccountInfo stored() { return *manager->get_account("0xA"); }
};

TEST_F(StrategyDialog, ShowsTheOverridesAndSavesThemBackConverted) {
  // The overrides are set after the window has opened but before the dialog does, so what the
  // fields show must be read when the dialog opens.
  manager->update_account("0xA", [](AccountInfo& account) {
    // In seconds, while the field counts whole minutes: 150 shows as "2", and saving that text
    // stores 2 * 60 = 120.
    account.strategy_close_cooldown = 150;
    account.strategy_bps_target = 9.0;
    account.strategy_leverage = 0;  // shown empty
    account.strategy_order_size = "0.01";
  });
  QPointer<QDialog> dialog = open_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "配置策略 - alpha");
  EXPECT_EQ(dialog->size(), QSize(500, 550));
  const QStringList shown = {"0.01", "", "9.0", "", "2", "", ""};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(field(dialog, i)->text(), shown[i]) << i;

  // Surrounding spaces are accepted, and a typed zero is a value of its own, unlike an empty
  // field, which stores no override.
  field(dialog, 5)->setText(" 0 ");
  // Exponent form is fine in a decimal field and stores 10.0; the whole-number fields refuse it,
  // as the table in ConvertOrRefuseEachField shows for "1e3".
  field(dialog, 6)->setText("1e1");
  press(dialog, "save_strategy_btn");
  EXPECT_FALSE(dialog);
  const AccountInfo account = stored();
  EXPECT_EQ(account.strategy_close_cooldown, 120);  // 2 minutes
  // The 0 set above was shown as an empty field, and saving an empty field removes the override.
  EXPECT_EQ(account.strategy_leverage, std::nullopt);
  EXPECT_EQ(account.strategy_reorder_delay, 0);  // stored, though the list says "默认"-worthy zero
  EXPECT_EQ(account.strategy_volatility_threshold, 10.0);
  EXPECT_TRUE(log_has("✅ alpha 策略已更新: 订单大小: 0.01 | BPS: 9.0 | 静默期: 2分钟 | 波动阈值: 10.0bps"));
  EXPECT_EQ(text_of("status_var"), "✅ alpha 策略已保存");
  // Reading the raw file proves that the save reached the disk and not only the manager's memory.
  EXPECT_NE(read_bytes(accounts_file).find("\"strategy_close_cooldown\": 120"), std::string::npos);
}

// All seven fields have to convert before one is stored. Field 0 is valid here and stands ahead of
// the bad ones, so a save that stored field by field would leave its 0.02 behind.
TEST_F(StrategyDialog, ABadFieldStoresNothingAndKeepsTheDialogOpen) {
  const std::string file_before = read_bytes(accounts_file);
  QPointer<QDialog> dialog = open_dialog();
  field(dialog, 0)->setText("0.02");
  field(dialog, 1)->setText("5.0");  // not a whole number
  field(dialog, 2)->setText("abc");
  press(dialog, "save_strategy_btn");
  // Two fields are bad, yet a single box appears, and it names the leverage, the earlier of the
  // two.
  ASSERT_EQ(watcher->boxes().size(), 1u);
  EXPECT_EQ(watcher->boxes()[0].title, "错误");
  EXPECT_TRUE(watcher->boxes()[0].text.startsWith("输入无效: 杠杆倍数")) << watcher->boxes()[0].text.toStdString();
  EXPECT_TRUE(dialog && dialog->isVisible());
  EXPECT_EQ(stored().strategy_order_size, std::nullopt);  // not even the field before it
  EXPECT_EQ(read_bytes(accounts_file), file_before);

  // The same dialog is corrected instead of reopened: the 0.02 typed before the refusal is still
  // in field 0 and is stored by this second save.
  field(dialog, 1)->setText("5");
  field(dialog, 2)->setText("7.5");
  press(dialog, "save_strategy_btn");
  EXPECT_FALSE(dialog);
  EXPECT_EQ(stored().strategy_order_size, "0.02");
  EXPECT_EQ(stored().strategy_leverage, 5);
}

// Values the file's check at load would refuse are not saved: the account
// would otherwise stay unable to start.
TEST_F(StrategyDialog, AFieldOutsideItsRangeStoresNothing) {
  const std::string file_before = read_bytes(accounts_file);
  QPointer<QDialog> dialog = open_dialog();
  // 40 converts without trouble, so it is the range check that refuses it. The message therefore
  // carries the stored key, strategy_bps_target, where a failed conversion gives the field's
  // label.
  field(dialog, 2)->setText("40");
  press(dialog, "save_strategy_btn");
  ASSERT_EQ(watcher->boxes().size(), 1u);
  EXPECT_TRUE(watcher->boxes()[0].text.startsWith("输入无效: strategy_bps_target 为 40")) << watcher->boxes()[0].text.toStdString();
  EXPECT_TRUE(dialog && dialog->isVisible());
  EXPECT_EQ(stored().strategy_bps_target, std::nullopt);
  EXPECT_EQ(read_bytes(accounts_file), file_before);
}

TEST_F(StrategyDialog, ClearRemovesEveryOverrideAndCancelChangesNothing) {
  manager->update_account("0xA", [](AccountInfo& account) {
    account.strategy_order_size = "0.3";
    account.strategy_reorder_delay = 12;
  });
  QPointer<QDialog> dialog = open_dialog();
  // Typed but never saved: after cancel the stored size must still be 0.3, not 9.
  field(dialog, 0)->setText("9");
  press(dialog, "cancel_strategy_btn");
  EXPECT_FALSE(dialog);
  EXPECT_EQ(stored().strategy_order_size, "0.3");

  dialog = open_dialog();
  press(dialog, "clear_strategy_btn");
  EXPECT_FALSE(stored().has_custom());
  EXPECT_EQ(stored().strategy_reorder_delay, std::nullopt);
  // A cleared override stays in the file as a null entry; its key is not dropped.
  EXPECT_NE(read_bytes(accounts_file).find("\"strategy_reorder_delay\": null"), std::string::npos);
  EXPECT_TRUE(log_has("🗑️ alpha 策略已清除，将使用全局默认值"));
  EXPECT_EQ(text_of("status_var"), "✅ alpha 策略已清除");
}

// Covers the conversion alone, without a window. Accepted rows need only convert, and the quiet
// period is the one result compared. Ranges are not tested at this stage: -1.5 minutes converts to
// -90 seconds and a reorder delay of -3 passes.
TEST(StrategyFields, ConvertOrRefuseEachField) {
  struct Case {
    gui::StrategyFieldTexts typed;
    bool ok;
    // Seconds, cut toward zero from the typed minutes: 2.99 * 60 = 179.4 gives 179. It is nullopt
    // when the field is empty, and goes unread in rows that must throw.
    std::optional<std::int64_t> cooldown;
  } cases[] = {
      {{"", "", "", "", "0.01", "", ""}, true, 0},        // 0.6 s cut to 0
      {{"", "", "", "", "2.99", "", ""}, true, 179},
      {{"", "", "", "", "-1.5", "", ""}, true, -90},
      {{"abc", "", "", "", "", "", ""}, true, std::nullopt},  // order size is not tested as a number
      {{"", "+7", "", "", "", "-3", ""}, true, std::nullopt},
      {{"", "", "nan", "", "", "", ""}, false, std::nullopt},
      {{"", "", "", "inf", "", "", ""}, false, std::nullopt},
      {{"", "1e3", "", "", "", "", ""}, false, std::nullopt},
      {{"", "", "", "", "", "2.5", ""}, false, std::nullopt},
      {{"", "", "", "", "", "", "6 bps"}, false, std::nullopt},
      // Not finite, or beyond the 64-bit signed range: does not convert.
      {{"", "", "Infinity", "", "", "", ""}, false, std::nullopt},
      {{"", "", "", "", "nan", "", ""}, false, std::nullopt},
      {{"", "", "", "", "", "", "1e999"}, false, std::nullopt},
      {{"", "18446744073709551615", "", "", "", "", ""}, false, std::nullopt},
      {{"", "", "", "", "", "-9223372036854775809", ""}, false, std::nullopt},
      {{"", "9223372036854775807", "", "", "", "", ""}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message by fields 1 to 6; the order size is left out.
    SCOPED_TRACE(c.typed[1] + "|" + c.typed[2] + "|" + c.typed[3] + "|" + c.typed[4] + "|" + c.typed[5] + "|" + c.typed[6]);
    if (!c.ok) {
      EXPECT_THROW(gui::parse_strategy_fields(c.typed), std::invalid_argument);
      // A refused row has no result to compare, and parsing it again below would throw out of the
      // test.
      continue;
    }
    EXPECT_EQ(gui::parse_strategy_fields(c.typed).close_cooldown, c.cooldown);
  }
}

// Fixture for the tab's global options. It adds no account itself: a test that needs some must
// fill the manager before calling open_window. Each option is a variable holding text, and a spin
// box is one view of it, so tests set the variable and look at the box, or the other way round.
class StrategyTab : public GuiTest {
 protected:
  // Returns null for an unknown name, and the callers dereference it at once, so a renamed option
  // crashes its test instead of failing an expectation.
  gui::OptionVariable* option(const char* name) { return root->findChild<gui::OptionVariable*>(name); }
  // Spin boxes are found through the variable they show, not by a name of their own. Null means
  // that no box is bound to that option.
  gui::OptionSpinBox* spin_box(const char* name) {
    for (auto* box : root->findChildren<gui::OptionSpinBox*>())
      if (box->variable() == option(name)) return box;
    return nullptr;
  }
};

TEST_F(StrategyTab, TheOptionsBecomeTheGlobalSettings) {
  open_window();
  // Comparing the dumped text pins more than the values: the order of the keys, 5.0 as against 5,
  // and the order size as a string with four decimals. The quiet period is typed in minutes and
  // comes out in seconds, so 300 is five minutes.
  EXPECT_EQ(gui->global_settings().dump(),
            R"({"bps_target":5.0,"order_size":"0.0050","leverage":10,"reorder_interval":0,)"
            R"("price_adjust_threshold":1.0,"position_close_cooldown":300,"reorder_delay":30,"volatility_threshold":6.0,"post_only":false,)"
            R"("max_daily_loss_usd":0.0,"max_cost_per_1000_points":0.0,"requote_one_side":false,)"
            R"("usd_per_1000_points":1.0,)"
            R"("fleet_max_daily_loss_usd":0.0,"restart_next_utc_day":false})");
  // Each row types one option and reads one key. Texts from earlier rows stay in place, which is
  // harmless as long as they are readable. Sizes are formatted to four decimals, so 0.00004
  // becomes "0.0000". Whole-number options are cut, not rounded: 12.7 gives a leverage of 12,
  // where the account dialog would refuse a fraction.
  struct Case {
    const char* option;
    const char* typed;
    const char* key;
    Json expected;
  } cases[] = {
      {"order_size_var", "0.005", "order_size", "0.0050"},   {"order_size_var", "2", "order_size", "2.0000"},
      {"order_size_var", "0.00004", "order_size", "0.0000"}, {"close_cooldown_var", "0.5", "position_close_cooldown", 30},
      {"close_cooldown_var", "2.99", "position_close_cooldown", 179}, {"leverage_var", "12.7", "leverage", 12},
      {"reorder_delay_var", " 7.9 ", "reorder_delay", 7},     {"bps_target_var", "7.5", "bps_target", 7.5},
      {"post_only_var", "1", "post_only", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    option(c.option)->set_text(c.typed);
    EXPECT_EQ(gui->global_settings()[c.key], c.expected);
  }
  // One unreadable option makes the whole conversion throw; there is no partial result with the
  // other keys filled in.
  option("volatility_threshold_var")->set_text("abc");
  EXPECT_THROW(gui->global_settings(), std::invalid_argument);
}

TEST_F(StrategyTab, SpinBoxesKeepTypedTextAndStepWithinTheirRange) {
  open_window();
  auto* variable = option("bps_target_var");
  QList<gui::OptionSpinBox*> boxes = root->findChildren<gui::OptionSpinBox*>();
  gui::OptionSpinBox* spin = nullptr;
  for (auto* box : boxes)
    if (box->variable() == variable) spin = box;
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->text(), "5.0");
  // One step is 0.5. A hundred steps up from 5.5 would reach 55.5 and stop at the upper end, 30.0;
  // a hundred down from there would reach -20 and stop at 1.0.
  spin->stepBy(1);
  EXPECT_EQ(variable->text(), "5.5");
  spin->stepBy(100);
  EXPECT_EQ(variable->text(), "30.0");
  spin->stepBy(-100);
  EXPECT_EQ(variable->text(), "1.0");

  // Typed text that is not a number stays as typed; the arrows leave it alone.
  spin->findChild<QLineEdit*>()->clear();
  // Real key events pass through the box's own input handling, which setting the variable's text
  // would bypass.
  QTest::keyClicks(spin, "abc");
  EXPECT_EQ(variable->text(), "abc");
  spin->stepBy(1);
  EXPECT_EQ(spin->text(), "abc");

  // A step keeps the cents of a dollar limit that steps by whole dollars:
  // shown as "1", the limit would be applied as 1.
  auto* limit = option("max_daily_loss_var");
  gui::OptionSpinBox* limit_spin = nullptr;
  for (auto* box : boxes)
    if (box->variable() == limit) limit_spin = box;
  ASSERT_NE(limit_spin, nullptr);
  // The step here is a whole dollar, so 0.45 must become 1.45 and come back to 0.45 with neither
  // value rounded.
  limit->set_text("0.45");
  limit_spin->stepBy(1);
  EXPECT_EQ(limit->text(), "1.45");
  limit_spin->stepBy(-1);
  EXPECT_EQ(limit->text(), "0.45");
}

// The account exists but has no session, and that is what apply looks for: being listed is not
// enough.
TEST_F(StrategyTab, ApplyWithNobodyLoggedInOnlyWarns) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("alpha", "0xA", kKey);
  open_window();
  option("leverage_var")->set_text("oops");  // not read: the check comes first
  click("apply_strategy_btn");
  ASSERT_EQ(watcher->boxes().size(), 1u);
  EXPECT_EQ(watcher->boxes()[0].title, "提示");
  EXPECT_EQ(watcher->boxes()[0].text, "没有已登录的账户\n请先「登录选中」账户");
  EXPECT_EQ(log_entries().back(), "⚠️ 没有已登录的账户");
}

TEST_F(StrategyTab, ApplyHandsEachSessionItsEffectiveSettings) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("alpha", "0xA", kKey);
  manager->add_account("beta", "0xB", kKey);
  manager->add_account("gamma", "0xC", kKey);
  // Beta and gamma each override the order size. Beta's is usable, while gamma's "abc" only fails
  // once it is applied, so one run covers the default, a custom value and a failure.
  manager->update_account("0xB", [](AccountInfo& account) { account.strategy_order_size = "0.5"; });
  manager->update_account("0xC", [](AccountInfo& account) { account.strategy_order_size = "abc"; });
  open_window();
  // The accounts must be logged in before apply, since the settings are handed to live sessions.
  log_in({"0xA", "0xB", "0xC"});
  option("reorder_interval_var")->set_text("30");
  click("apply_strategy_btn");

  EXPECT_EQ(manager->get_session("0xA")->dual_grinder->settings().order_size, "0.005");
  EXPECT_EQ(manager->get_session("0xB")->dual_grinder->settings().order_size, "0.5");
  EXPECT_TRUE(log_has("✅ beta 策略已应用 (自定义)"));
  EXPECT_TRUE(log_has("✅ alpha 策略已应用 (全局默认)"));
  // Two of three: gamma's failure neither stops the others nor counts as applied.
  EXPECT_TRUE(log_has("⚙️ 策略已应用到 2 个账户"));
  EXPECT_TRUE(log_has("📊 全局默认: 订单 0.0050 | BPS 5.0 | 10x"));
  // Searched by prefix because the text after the colon is the error's own wording. This line
  // gives the address, where the success lines give the name.
  bool failure_logged = false;
  for (const QString& entry : log_entries()) failure_logged |= entry.startsWith("❌ 0xC 应用策略失败：");
  EXPECT_TRUE(failure_logged);
  ASSERT_EQ(watcher->boxes().size(), 1u);
  EXPECT_EQ(watcher->boxes()[0].title, "成功");
  EXPECT_EQ(watcher->boxes()[0].text,
            "策略已应用到 2 个账户！\n\n订单大小: 0.0050 BTC\nBPS: 5.0 bps\n杠杆: 10x\n重挂间隔: 30秒\n价格阈值: 1.0 bps");

  // A field that is not a number ends apply silently, with the reason on standard error.
  option("price_threshold_var")->set_text("1..0");
  // Counted after the successful apply, so that an unchanged count, and still just the one box
  // from before, shows that the second press added nothing.
  const int entries = log_entries().size();
  ::testing::internal::CaptureStderr();
  click("apply_strategy_btn");
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log_entries().size(), entries);
  EXPECT_EQ(watcher->boxes().size(), 1u);
  EXPECT_NE(error.find("1..0"), std::string::npos);
}

// The window says why apply and start did nothing: in the status bar, and on
// each field that is not a number until its text is one again.
TEST_F(StrategyTab, AFieldThatIsNoNumberIsNamedInTheStatusBarAndMarkedUntilFixed) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("alpha", "0xA", kKey);
  open_window();
  log_in({"0xA"});
  // Both buttons read the tab's settings before acting and must refuse in the same way; only the
  // outcome named in the status bar differs. Each pass ends with the field readable again, so the
  // next one starts unmarked.
  const struct {
    const char* button;
    const char* outcome;
  } actions[] = {{"apply_strategy_btn", "策略未应用"}, {"start_all_btn", "账户未启动"}};
  for (const auto& action : actions) {
    SCOPED_TRACE(action.button);
    option("price_threshold_var")->set_text("1..0");
    const int entries = log_entries().size();
    ::testing::internal::CaptureStderr();
    // Standard error is captured only to keep the expected complaint out of the test's output; the
    // text is thrown away.
    click(action.button);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text_of("status_var"),
              QStringLiteral("⚠️ %1：价格调整阈值「1..0」不是数字，请在「⚙️ 策略配置」中改正").arg(action.outcome));
    EXPECT_TRUE(spin_box("price_threshold_var")->marked_unreadable());
    EXPECT_EQ(spin_box("price_threshold_var")->toolTip(), QStringLiteral("「1..0」不是数字，请输入一个数字"));
    // The mark belongs to the offending field alone, not to the whole tab.
    EXPECT_FALSE(spin_box("bps_target_var")->marked_unreadable());
    EXPECT_EQ(log_entries().size(), entries);  // otherwise as before: nothing logged, nothing shown, nothing run
    EXPECT_TRUE(watcher->boxes().empty());
    EXPECT_FALSE(manager->get_session("0xA")->dual_grinder->get_stats().running);

    // No button is pressed from here on: the mark follows the text at each change, staying while
    // it is unreadable and going, with its tooltip, once it is a number.
    option("price_threshold_var")->set_text("1.0.");  // still no number
    EXPECT_TRUE(spin_box("price_threshold_var")->marked_unreadable());
    option("price_threshold_var")->set_text("1.0");
    EXPECT_FALSE(spin_box("price_threshold_var")->marked_unreadable());
    EXPECT_TRUE(spin_box("price_threshold_var")->toolTip().isEmpty());
  }

  // Two at once: both marked, the first named with the count.
  option("leverage_var")->set_text("");
  option("volatility_threshold_var")->set_text("6 bps");
  ::testing::internal::CaptureStderr();
  click("apply_strategy_btn");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text_of("status_var"), QStringLiteral("⚠️ 策略未应用：杠杆倍数「」等 2 项不是数字，请在「⚙️ 策略配置」中改正"));
  EXPECT_TRUE(spin_box("leverage_var")->marked_unreadable());
  EXPECT_TRUE(spin_box("volatility_threshold_var")->marked_unreadable());
}

TEST_F(StrategyTab, PresetsSetSixOptionsAndLeaveSizeAndLeverage) {
  open_window();
  // Both are moved off their defaults first, so a preset that wrote the size or the leverage would
  // be noticed.
  option("order_size_var")->set_text("0.2");
  option("leverage_var")->set_text("20");
  click("preset_stable_btn");
  EXPECT_EQ(option("bps_target_var")->text(), "29.0");
  EXPECT_EQ(option("price_threshold_var")->text(), "10.0");
  EXPECT_EQ(option("volatility_threshold_var")->text(), "20.0");
  EXPECT_EQ(option("reorder_delay_var")->text(), "30");
  EXPECT_EQ(option("order_size_var")->text(), "0.2");
  EXPECT_EQ(option("leverage_var")->text(), "20");
  ASSERT_EQ(watcher->boxes().size(), 1u);
  EXPECT_EQ(watcher->boxes()[0].title, "预设策略已应用");
  EXPECT_TRUE(watcher->boxes()[0].text.startsWith("🛡️ 稳定持仓方案（只吃50%积分，波动大时）\n\n已自动设置："));
  EXPECT_TRUE(log_has("📋 预设参数: BPS=29 | 价格阈值=10 | 平仓静默=5分钟 | 重挂延迟=30秒 | 波动阈值=20"));

  // Applied on top of the first preset, so every value checked must be replaced, not merely be a
  // default: the volatility threshold falls from 20 to 6.0, here read through global_settings.
  click("preset_full_points_btn");
  EXPECT_EQ(option("bps_target_var")->text(), "9.0");
  EXPECT_EQ(option("price_threshold_var")->text(), "2.0");
  EXPECT_EQ(option("close_cooldown_var")->text(), "5");
  EXPECT_EQ(gui->global_settings()["volatility_threshold"], 6.0);
  EXPECT_TRUE(log_has("🎯 已应用【双吃+100%积分策略】预设（适合波动小时）"));
}

}  // namespace
}  // namespace campaign_desk::testing

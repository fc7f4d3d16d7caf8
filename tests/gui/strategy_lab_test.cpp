// The strategy lab from the strategy tab: a sweep around the tab's settings
// runs in the background, its rows come best first with the tab's own set
// starred, a row copies back into the tab, and closing the dialog stops the
// sweep. The sets it sweeps are tested in unit/lab/tab_sweep_test.cpp.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include "gui/lab_table_model.h"
#include "gui/option_spin_box.h"
#include "gui/strategy_lab_dialog.h"
#include "tests/gui/gui_test_support.h"

namespace campaign_desk::testing {
namespace {

class StrategyLab : public GuiTest {
 protected:
  gui::OptionVariable* option(const char* name) { return root->findChild<gui::OptionVariable*>(name); }
  gui::StrategyLabDialog* open_lab() {
    click("strategy_lab_btn");
    return root->findChild<gui::StrategyLabDialog*>(QStringLiteral("strategy_lab_dialog"));
  }
};

TEST_F(StrategyLab, RunsASweepAroundTheTabAndCopiesARowIntoIt) {
  open_window();
  option("bps_target_var")->set_text("6");
  option("close_cooldown_var")->set_text("2");
  const Json tab = gui->global_settings();

  QPointer<gui::StrategyLabDialog> dialog = open_lab();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->isModal()) << "the window stays usable while the sweep runs";
  // A shorter run than the default, started over the one the dialog began with.
  dialog->findChild<QComboBox*>(QStringLiteral("lab_hours"))->setCurrentIndex(0);
  dialog->run();
  ASSERT_TRUE(wait_until([&] { return dialog->sweeps_shown() == 1; }, 120000))
      << dialog->findChild<QLabel*>(QStringLiteral("lab_status"))->text().toStdString();
  QTest::qWait(50);
  EXPECT_EQ(dialog->sweeps_shown(), 1) << "the stopped first sweep never shows";

  auto* table = dialog->findChild<QTableView*>(QStringLiteral("lab_table"));
  auto* model = static_cast<gui::LabTableModel*>(table->model());
  ASSERT_EQ(model->rowCount(), 27);
  int starred = -1;
  for (int row = 0; row < model->rowCount(); ++row) {
    if (row > 0) {
      EXPECT_GE(model->row(row - 1).net_points_per_hour, model->row(row).net_points_per_hour) << row;
    }
    if (model->cell(row, gui::LabTableModel::kCurrent) == QStringLiteral("★")) {
      EXPECT_EQ(starred, -1) << "one starred row";
      starred = row;
    }
  }
  ASSERT_GE(starred, 0);
  EXPECT_EQ(model->row(starred).settings, tab);
  EXPECT_EQ(model->cell(starred, gui::LabTableModel::kQuietPeriod), QStringLiteral("2"));
  EXPECT_GT(model->row(0).points_per_hour, 0);
  const QStringList entries = log_entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const QString& entry) {
    return entry.startsWith(QStringLiteral("🧪 策略实验室：27 组设置各模拟 1 小时，最佳 BPS "));
  }));

  QDir().mkpath(QString::fromStdString(screenshot_dir().string()));
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((screenshot_dir() / "strategy-lab.png").string()), "PNG"));

  // The best row that is not the tab's own goes into the tab; the other five options stay.
  const int chosen = starred == 0 ? 1 : 0;
  auto* copy = dialog->findChild<QPushButton*>(QStringLiteral("lab_copy_btn"));
  EXPECT_FALSE(copy->isEnabled()) << "nothing selected yet";
  table->selectRow(chosen);
  ASSERT_TRUE(copy->isEnabled());
  copy->click();
  EXPECT_EQ(gui->global_settings(), model->row(chosen).settings);
  EXPECT_NE(gui->global_settings(), tab);
  EXPECT_TRUE(log_has(QStringLiteral("💡 确认后请点击【应用策略到所有账户】")));
  dialog->close();
  QTest::qWait(0);
  EXPECT_TRUE(dialog.isNull());
}

TEST_F(StrategyLab, ClosingTheDialogStopsItsSweepAndABadOptionOpensNone) {
  open_window();
  QPointer<gui::StrategyLabDialog> dialog = open_lab();
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QComboBox*>(QStringLiteral("lab_hours"))->setCurrentIndex(2);  // 24 hours a set
  dialog->run();
  ASSERT_TRUE(wait_until([&] { return gui->background_tasks().running() > 0; }));
  dialog->close();
  QTest::qWait(0);
  EXPECT_TRUE(dialog.isNull());
  // 27 sets of 24 hours take minutes; stopped, they end within a pass.
  EXPECT_TRUE(gui->background_tasks().wait_idle(10000));

  option("bps_target_var")->set_text("abc");
  click("strategy_lab_btn");
  ASSERT_TRUE(watcher->wait_for(1));
  EXPECT_EQ(watcher->boxes().back().text.left(7), QStringLiteral("策略设置无效："));
  EXPECT_EQ(root->findChild<gui::StrategyLabDialog*>(QStringLiteral("strategy_lab_dialog")), nullptr);
}

}  // namespace
}  // namespace campaign_desk::testing

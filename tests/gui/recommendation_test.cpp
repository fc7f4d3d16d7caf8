// The strategy lab's recommended settings: the sweep on the marks the
// history recorded (or the walk when there are too few), the best set beside
// the tab's own, copied into the tab's fields on request, and a run that
// stops when asked. The market policy is tested in
// unit/lab/tab_recommendation_test.cpp.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <cmath>
#include <ctime>

#include "gui/option_spin_box.h"
#include "gui/recommendation_panel.h"
#include "gui/strategy_lab_dialog.h"
#include "history/history_store.h"
#include "lab/sweep_ranking.h"
#include "tests/gui/gui_test_support.h"

namespace campaign_desk::testing {
namespace {

class Recommendation : public GuiTest {
 protected:
  std::filesystem::path history_file() const { return std::filesystem::path(dir.path()) / "history.sqlite3"; }

  // Marks every 10 seconds over the last `seconds`, wandering a few dollars a step.
  void record_marks(std::int64_t seconds) {
    HistoryStore store(history_file());
    const std::int64_t now = std::time(nullptr);
    std::vector<MarkSample> marks;
    for (std::int64_t t = now - seconds, i = 0; t <= now; t += 10, ++i)
      marks.push_back({t, 100'000 + 30 * std::sin(static_cast<double>(i) / 7) + static_cast<double>(i % 3)});
    store.write_marks(marks);
  }

  gui::OptionVariable* option(const char* name) { return root->findChild<gui::OptionVariable*>(name); }

  // The lab over the tab, its first sweep ended so that it leaves the cores
  // to the recommendation: an hour a set, run over the longer one the dialog
  // began with (a sanitizer's build takes minutes for that one).
  gui::StrategyLabDialog* open_lab() {
    click("strategy_lab_btn");
    auto* dialog = root->findChild<gui::StrategyLabDialog*>(QStringLiteral("strategy_lab_dialog"));
    EXPECT_NE(dialog, nullptr);
    if (dialog) {
      dialog->findChild<QComboBox*>(QStringLiteral("lab_hours"))->setCurrentIndex(0);
      dialog->run();
      EXPECT_TRUE(wait_until([&] { return dialog->sweeps_shown() == 1; }, 120000));
    }
    return dialog;
  }

  // A short run: minutes of market time.
  static lab::RecommendationPolicy short_policy() {
    lab::RecommendationPolicy policy;
    policy.least_recorded_hours = 0.1;
    policy.walk_hours = 0.05;
    return policy;
  }

  QString panel_text(gui::StrategyLabDialog* dialog, const char* name) {
    auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
  }

  bool recommend(gui::RecommendationPanel& panel) {
    const int before = panel.recommendations_shown();
    panel.findChild<QPushButton*>(QStringLiteral("rec_run_btn"))->click();
    return wait_until([&] { return panel.recommendations_shown() == before + 1; }, 120000);
  }
};

TEST_F(Recommendation, RunsOnTheRecordedMarksAndCopiesTheBestSetIntoTheTab) {
  record_marks(8 * 60);  // more than the 6 minutes the short policy needs
  open_window(gui::GuiOptions{.history_file = history_file()});
  option("bps_target_var")->set_text("2");
  option("close_cooldown_var")->set_text("2");
  const Json tab = gui->global_settings();
  QPointer<gui::StrategyLabDialog> dialog = open_lab();
  ASSERT_NE(dialog, nullptr);
  gui::RecommendationPanel& panel = dialog->recommendation_panel();
  auto* copy = dialog->findChild<QPushButton*>(QStringLiteral("rec_copy_btn"));
  EXPECT_FALSE(copy->isEnabled()) << "nothing to copy yet";
  panel.set_policy(short_policy());
  ASSERT_TRUE(recommend(panel)) << panel_text(dialog, "rec_status").toStdString();

  EXPECT_TRUE(panel_text(dialog, "rec_market")
                  .startsWith(QStringLiteral(
                      "行情：历史记录中最近 24 小时的标记价格，连续 0.13 小时（49 个点），每组 3 个种子")))
      << panel_text(dialog, "rec_market").toStdString();
  const lab::TabRecommendation& recommendation = *panel.recommendation();
  ASSERT_EQ(recommendation.rows.size(), 27u);
  const lab::LabRow& best = recommendation.recommended();
  for (const lab::LabRow& row : recommendation.rows) {
    EXPECT_GE(best.net_points_per_hour, row.net_points_per_hour) << row.settings.dump();
    EXPECT_EQ(row.seeds, 3);
  }
  EXPECT_EQ(recommendation.current().settings, tab);
  // The figures shown are the best row's and the tab's own.
  const struct {
    const char* label;
    std::string text;
  } shown[] = {
      {"rec_points_recommended", lab::report_number(best.points_per_hour, 0)},
      {"rec_fills_recommended", lab::report_number(best.fills_per_hour, 2)},
      {"rec_net_recommended", lab::report_number(best.net_points_per_hour, 0)},
      {"rec_net_current", lab::report_number(recommendation.current().net_points_per_hour, 0)},
      {"rec_cost_recommended", lab::cost_per_1000_points(best)
                                   ? "$" + lab::report_number(*lab::cost_per_1000_points(best), 2)
                                   : std::string("-")},
  };
  for (const auto& figure : shown)
    EXPECT_EQ(panel_text(dialog, figure.label).toStdString(), figure.text) << figure.label;
  EXPECT_TRUE(panel_text(dialog, "rec_worst_recommended").contains(QStringLiteral("（种子 ")));
  EXPECT_EQ(log_entries().filter(QStringLiteral("⭐ 推荐设置：")).size(), 1);

  QTest::qWait(50);  // the comparison's layout takes its new texts
  EXPECT_TRUE(dialog->grab().save(
      QString::fromStdString((screenshot_dir() / "strategy-lab-recommendation.png").string()), "PNG"));

  // Copying writes the three values into the fields as the tab writes them; the rest stay.
  ASSERT_TRUE(copy->isEnabled());
  copy->click();
  const auto field = [&](const char* name, double value) {
    return QString::number(value, 'f', option(name)->decimals());
  };
  EXPECT_EQ(option("bps_target_var")->text(), field("bps_target_var", best.settings["bps_target"].get<double>()));
  EXPECT_EQ(option("price_threshold_var")->text(),
            field("price_threshold_var", best.settings["price_adjust_threshold"].get<double>()));
  EXPECT_EQ(option("close_cooldown_var")->text(),
            field("close_cooldown_var",
                  static_cast<double>(best.settings["position_close_cooldown"].get<std::int64_t>()) / 60));
  EXPECT_EQ(gui->global_settings(), best.settings);
  EXPECT_TRUE(log_has(QStringLiteral("💡 确认后请点击【应用策略到所有账户】")));
  dialog->close();
}

TEST_F(Recommendation, FallsBackToTheWalkAndSaysSo) {
  const struct {
    const char* what;
    std::int64_t recorded_seconds;  // < 0: no history at all
    QString market_starts;
  } cases[] = {
      {"a few minutes recorded: the walk at their volatility", 5 * 60,
       QStringLiteral(
           "⚠️ 历史记录中最近 24 小时连续的标记价格只有 0.08 小时（不足 0.1 小时），改用随机游走：波动 ")},
      {"one mark: the default walk", 0,
       QStringLiteral(
           "⚠️ 历史记录中最近 24 小时的标记价格太少（1 个），无法测量波动，改用随机游走：默认波动 1 bps/√秒，每组模拟 0.05 小时")},
      {"no history", -1, QStringLiteral("⚠️ 没有历史记录，改用随机游走：默认波动 1 bps/√秒")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(history_file());
    if (c.recorded_seconds >= 0) record_marks(c.recorded_seconds);
    open_window(gui::GuiOptions{.history_file = history_file()});
    QPointer<gui::StrategyLabDialog> dialog = open_lab();
    ASSERT_NE(dialog, nullptr);
    gui::RecommendationPanel& panel = dialog->recommendation_panel();
    panel.set_policy(short_policy());
    ASSERT_TRUE(recommend(panel)) << panel_text(dialog, "rec_status").toStdString();
    EXPECT_TRUE(panel_text(dialog, "rec_market").startsWith(c.market_starts))
        << panel_text(dialog, "rec_market").toStdString();
    EXPECT_NEAR(panel.recommendation()->recommended().hours, 0.05, 1e-6);
    dialog->close();
    close_window();
  }
}

TEST_F(Recommendation, ARunStopsWhenAskedAndWhenTheDialogCloses) {
  open_window();
  QPointer<gui::StrategyLabDialog> dialog = open_lab();
  ASSERT_NE(dialog, nullptr);
  gui::RecommendationPanel& panel = dialog->recommendation_panel();
  lab::RecommendationPolicy long_run;
  long_run.walk_hours = 24;  // 27 sets × 3 seeds of a day: minutes
  panel.set_policy(long_run);
  auto* run = panel.findChild<QPushButton*>(QStringLiteral("rec_run_btn"));
  auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("rec_cancel_btn"));
  EXPECT_FALSE(cancel->isEnabled());

  run->click();
  ASSERT_TRUE(wait_until([&] { return gui->background_tasks().running() > 0; }));
  EXPECT_FALSE(run->isEnabled());
  ASSERT_TRUE(cancel->isEnabled());
  cancel->click();
  EXPECT_EQ(panel_text(dialog, "rec_status"), QStringLiteral("已停止推荐。"));
  EXPECT_TRUE(run->isEnabled());
  EXPECT_TRUE(gui->background_tasks().wait_idle(10000)) << "stopped, the runs end within a pass";
  QTest::qWait(50);
  EXPECT_EQ(panel.recommendations_shown(), 0);
  EXPECT_FALSE(panel.recommendation().has_value());

  run->click();
  ASSERT_TRUE(wait_until([&] { return gui->background_tasks().running() > 0; }));
  dialog->close();
  QTest::qWait(0);
  EXPECT_TRUE(dialog.isNull());
  EXPECT_TRUE(gui->background_tasks().wait_idle(10000));
}

}  // namespace
}  // namespace campaign_desk::testing

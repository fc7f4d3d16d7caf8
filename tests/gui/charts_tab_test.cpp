// The earnings tab over a prepared history: the range switch redraws from
// the rows of that range, the export writes them, and a picture to look at.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "gui/charts_page.h"
#include "gui/option_spin_box.h"
#include "history/history_store.h"
#include "tests/gui/gui_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr std::int64_t kInterval = 300;

class ChartsTab : public GuiTest {
 protected:
  std::filesystem::path history_file() const { return std::filesystem::path(dir.path()) / "history.sqlite3"; }

  // Three accounts over the last 10 days: 5-minute rows for the last two
  // days (the store keeps the hours of every row written).
  void prepare_history() {
    HistoryStore store(history_file());
    const std::int64_t now = std::time(nullptr);
    const std::int64_t first = now - now % kInterval - 10 * 24 * 3600;
    for (std::int64_t start = first, i = 0; start <= now; start += kInterval, ++i) {
      std::vector<IntervalFigures> accounts;
      for (int a = 0; a < 3; ++a) {
        IntervalFigures f;
        f.wallet = "0x00000000000000000000000000000000000000a" + std::to_string(a);
        f.name = std::string("账户-") + static_cast<char>('A' + a);
        f.points = static_cast<double>(5'000'000 * (a + 1) + i * 1000 * (a + 1));
        f.maker_hours = static_cast<double>(i) / 12;
        f.two_sided_seconds = 100.0 * (a + 1);
        f.fills = (i + a) % 24 == 0 ? 1 : 0;
        f.hedged_btc = 0.005 * static_cast<double>(f.fills);
        f.balance = 1000;
        accounts.push_back(f);
      }
      store.write_interval(start, accounts);
    }
  }

  void open_charts() {
    open_window(gui::GuiOptions{.history_file = history_file()});
    tabs = find<QTabWidget>("notebook");
    charts_tab = tabs->count() - 1;
  }

  std::size_t total_points_samples() const {
    auto* view = root->findChild<QChartView*>(QStringLiteral("chart_total_points"));
    const auto series = view->chart()->series();
    return series.empty() ? 0 : static_cast<std::size_t>(static_cast<QLineSeries*>(series.front())->count());
  }

  QTabWidget* tabs = nullptr;
  int charts_tab = 0;
};

TEST_F(ChartsTab, TheRangeChoiceRedrawsFromItsRowsAndTheExportWritesThem) {
  prepare_history();
  open_charts();
  EXPECT_EQ(tabs->tabText(charts_tab).trimmed(), QStringLiteral("📉 收益曲线"));
  auto& page = gui->charts_page();

  tabs->setCurrentIndex(charts_tab);
  ASSERT_TRUE(wait_until([&] { return page.redraws() >= 1; }));
  EXPECT_EQ(text_of("history_status").left(5), QStringLiteral("3 个账户"));
  const std::size_t day_samples = total_points_samples();
  EXPECT_GE(day_samples, 287u);  // 5-minute samples over 24 hours
  EXPECT_LE(day_samples, 290u);
  QDir().mkpath(QString::fromStdString(screenshot_dir().string()));
  EXPECT_TRUE(root->grab().save(QString::fromStdString((screenshot_dir() / "6-charts.png").string()), "PNG"));

  int redraws = page.redraws();
  page.set_range(gui::ChartsPage::kWeek);
  ASSERT_TRUE(wait_until([&] { return page.redraws() > redraws; }));
  const std::size_t week_samples = total_points_samples();
  EXPECT_GE(week_samples, 7u * 24);  // hourly samples over 7 days
  EXPECT_LE(week_samples, 7u * 24 + 2);

  const std::string exported = (std::filesystem::path(dir.path()) / "week.csv").string();
  page.export_csv(QString::fromStdString(exported));
  ASSERT_TRUE(wait_until([&] { return log_entries().filter(QStringLiteral("已导出")).size() == 1; }));
  std::ifstream in(exported);
  std::stringstream text;
  text << in.rdbuf();
  const std::string csv = text.str();
  EXPECT_EQ(csv.rfind("start,account,wallet,", 0), 0u);
  const auto lines = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
  EXPECT_EQ(lines, 1 + 3 * week_samples) << "a heading and the week's hourly rows of three accounts";
  EXPECT_TRUE(
      log_has(QStringLiteral("✅ 已导出 %1 行历史记录到 %2").arg(lines - 1).arg(QString::fromStdString(exported))));

  redraws = page.redraws();
  page.set_range(gui::ChartsPage::kMonth);
  ASSERT_TRUE(wait_until([&] { return page.redraws() > redraws; }));
  EXPECT_GE(total_points_samples(), 10u * 24);
}

// Each account's two-sided share is of the time it was recorded: one logged
// in for the last two hours and quoting throughout is at 100 %, not at the
// tenth of the day that those hours are.
TEST_F(ChartsTab, TheTwoSidedShareIsOfTheTimeEachAccountWasRecorded) {
  {
    HistoryStore store(history_file());
    const std::int64_t now = std::time(nullptr);
    const std::int64_t last = now - now % kInterval;
    for (std::int64_t start = last - 24 * 3600 + kInterval; start <= last; start += kInterval) {
      IntervalFigures all_day;
      all_day.wallet = "0x00000000000000000000000000000000000000b1";
      all_day.name = "全天-半数";
      all_day.points = 8'000'000;
      all_day.two_sided_seconds = kInterval / 2;
      std::vector<IntervalFigures> accounts = {all_day};
      if (start > last - 2 * 3600) {
        IntervalFigures late;
        late.wallet = "0x00000000000000000000000000000000000000b2";
        late.name = "两小时-全程";
        late.points = 0;  // a true reading of 0
        late.two_sided_seconds = kInterval;
        accounts.push_back(late);
      }
      store.write_interval(start, accounts);
    }
  }
  open_charts();
  root->show();
  tabs->setCurrentIndex(charts_tab);
  ASSERT_TRUE(wait_until([&] { return gui->charts_page().redraws() >= 1; }));

  auto* view = root->findChild<QChartView*>(QStringLiteral("chart_account_share"));
  ASSERT_EQ(view->chart()->series().size(), 1);
  auto* series = static_cast<QHorizontalBarSeries*>(view->chart()->series().front());
  ASSERT_EQ(series->barSets().size(), 1);
  auto* categories = static_cast<QBarCategoryAxis*>(view->chart()->axes(Qt::Vertical).front());
  std::map<QString, double> share;
  for (int i = 0; i < series->barSets()[0]->count(); ++i) share[categories->at(i)] = series->barSets()[0]->at(i);
  ASSERT_EQ(share.size(), 2u);
  EXPECT_NEAR(share[QStringLiteral("全天-半数")], 50, 0.5);
  EXPECT_DOUBLE_EQ(share[QStringLiteral("两小时-全程")], 100);
  QTest::qWait(50);
  EXPECT_TRUE(
      root->grab().save(QString::fromStdString((screenshot_dir() / "6-charts-two-sided-share.png").string()), "PNG"));
}

// One account over three hours: 1,000 points (as shown) for $0.40, then 500
// for $1.00, then none for $0.10. At $2 per 1,000 points (the strategy
// tab's option) the net stands at $1.60, $1.60 and $1.50 after each hour.
TEST_F(ChartsTab, TheNetOverTheRangeValuesThePointsAtTheStrategyTabsOption) {
  const std::int64_t now = std::time(nullptr);
  const std::int64_t first_hour = now - now % 3600 - 2 * 3600;
  {
    HistoryStore store(history_file());
    const struct {
      std::int64_t start;
      double points, cost;
    } rows[] = {{first_hour, 1e9, 0},
                {first_hour + 1800, 2e9, 0.4},
                {first_hour + 3600, 2.5e9, 1.0},
                {first_hour + 7200, 2.5e9, 0.1}};
    for (const auto& row : rows) {
      IntervalFigures f;
      f.wallet = "0x00000000000000000000000000000000000000c1";
      f.name = "净收益";
      f.points = row.points;
      f.cost_usd = row.cost;
      f.fills = row.cost > 0 ? 1 : 0;
      store.write_interval(row.start, {f});
    }
  }
  open_charts();
  root->findChild<gui::OptionVariable*>(QStringLiteral("usd_per_1000_points_var"))->set_text(QStringLiteral("2"));
  root->show();
  tabs->setCurrentIndex(charts_tab);
  ASSERT_TRUE(wait_until([&] { return gui->charts_page().redraws() >= 1; }));

  auto* view = root->findChild<QChartView*>(QStringLiteral("chart_fills"));
  QLineSeries* net = nullptr;
  for (QAbstractSeries* series : view->chart()->series())
    if (series->name() == QStringLiteral("累计净收益 USD（右轴）")) net = static_cast<QLineSeries*>(series);
  ASSERT_NE(net, nullptr);
  const QList<QPointF> points = net->points();
  ASSERT_EQ(points.size(), 4);
  const double expected[] = {0, 1.6, 1.6, 1.5};
  for (int i = 0; i < points.size(); ++i) EXPECT_NEAR(points[i].y(), expected[i], 1e-9) << i;
  EXPECT_EQ(points[0].x(), first_hour * 1000.0);
  EXPECT_EQ(points[1].x(), (first_hour + 3600) * 1000.0);
  // Its axis is its own, at the right, and holds every value.
  const auto axes = net->attachedAxes();
  ASSERT_EQ(axes.size(), 2);
  const auto* net_axis = static_cast<const QValueAxis*>(axes[1]);
  EXPECT_EQ(net_axis->alignment(), Qt::AlignRight);
  EXPECT_LE(net_axis->min(), 0);
  EXPECT_GE(net_axis->max(), 1.6);
  QTest::qWait(50);
  EXPECT_TRUE(root->grab().save(QString::fromStdString((screenshot_dir() / "6-charts-net.png").string()), "PNG"));
}

TEST_F(ChartsTab, WithoutHistoryTheTabSaysSo) {
  open_charts();
  tabs->setCurrentIndex(charts_tab);
  ASSERT_TRUE(wait_until([&] { return gui->charts_page().redraws() >= 1; }));
  EXPECT_EQ(text_of("history_status"), QStringLiteral("还没有历史记录"));
  EXPECT_EQ(total_points_samples(), 0u);
}

}  // namespace
}  // namespace campaign_desk::testing

// The earnings tab: charts over the recorded history of a chosen range.
#include "gui/charts_page.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "gui/modern_widgets.h"
#include "history/history_export.h"
#include "history/history_reader.h"

namespace campaign_desk::gui {
namespace {

// Draws four charts from the recorded history and exports the same range as CSV. A refresh turns
// the range box's index into a query, reads and summarizes the rows in the background, and posts
// the result back to be drawn. A generation counter ties each result to its request, so only the
// latest refresh may change the charts. Each redraw empties the charts and builds series and axes
// anew; a series has to be in its chart, and so does the axis, before the two are attached. The
// export runs its own query and does not use what is drawn.
constexpr std::int64_t kDaySeconds = 24 * 3600;
constexpr int kAccountsShown = 20;       // bars per account chart; the rest are in the CSV
constexpr double kRawPerPoint = 1'000'000;  // raw points per shown point, as the monitor shows them

struct RangeChoice {
  const char* caption;
  std::int64_t seconds;
  HistoryResolution resolution;
};
// The range box is filled from this table and its index is used to look up here again, so the
// order of the entries is the order shown. The clamp in query_for() has the last index, 2, written
// out and must follow a change in length.
constexpr RangeChoice kRanges[] = {
    {"24 小时", kDaySeconds, HistoryResolution::kFine},
    {"7 天", 7 * kDaySeconds, HistoryResolution::kHourly},
    {"30 天", 30 * kDaySeconds, HistoryResolution::kHourly},
};

// The time one row of the range's resolution stands for.
std::int64_t row_seconds(HistoryResolution resolution, std::int64_t fine_interval) {
  return resolution == HistoryResolution::kFine ? fine_interval : HistoryStore::kHour;
}

HistoryQuery query_for(int range, std::int64_t now) {
  // A combo box with nothing selected reports index -1, which the clamp turns into the first
  // entry, 24 hours.
  const auto& choice = kRanges[std::clamp(range, 0, 2)];
  HistoryQuery query;
  query.resolution = choice.resolution;
  query.since = now - choice.seconds;
  // One second past now, so that a row stamped with the current second lies before the end. With
  // now at 1000000 the 24-hour range runs from 913600 to 1000001.
  query.until = now + 1;
  return query;
}

QChart* styled_chart(const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->setTitleFont(ui_font(11, true));
  chart->setTitleBrush(QColor(COLORS.gold));
  chart->setBackgroundBrush(QColor(COLORS.panel));
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(6, 6, 6, 6));
  chart->legend()->setLabelColor(QColor(COLORS.text_secondary));
  chart->legend()->setFont(ui_font(9));
  chart->legend()->setAlignment(Qt::AlignBottom);
  return chart;
}

void style_axis(QAbstractAxis* axis) {
  axis->setLabelsBrush(QColor(COLORS.text_secondary));
  axis->setLabelsFont(ui_font(8));
  axis->setLinePenColor(QColor(COLORS.input));
  axis->setGridLineColor(QColor(COLORS.input));
}

// removeAllSeries() deletes the series, but removeAxis() hands the axis back to the caller, so
// each one is deleted here. Without this, every redraw would add another set of axes beside the
// old ones.
void clear_chart(QChart* chart) {
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
}

QDateTimeAxis* time_axis(QChart* chart, std::int64_t since, std::int64_t until) {
  auto* axis = new QDateTimeAxis;
  // The 24-hour range spans 86401 seconds, under the two-day limit, and is labelled with clock
  // times; 7 and 30 days get dates.
  axis->setFormat(until - since > 2 * kDaySeconds ? QStringLiteral("MM-dd") : QStringLiteral("HH:mm"));
  axis->setRange(QDateTime::fromSecsSinceEpoch(since), QDateTime::fromSecsSinceEpoch(until));
  // Seven ticks make six equal steps: about 4 hours each over 24 hours, and 5 days each over 30
  // days.
  axis->setTickCount(7);
  style_axis(axis);
  chart->addAxis(axis, Qt::AlignBottom);
  return axis;
}

// An axis that holds 0 and every value from `low` to `high` (a net below 0 too).
QValueAxis* signed_value_axis(QChart* chart, double low, double high, Qt::Alignment side) {
  auto* axis = new QValueAxis;
  low = std::min(low, 0.0);
  high = std::max(high, 0.0);
  // A tenth of the span is left free. From -20 to 80 the margin is 10 and the range -30 to 90.
  // With both ends at 0 the margin is 1, which avoids an axis of no height.
  const double margin = high > low ? (high - low) * 0.1 : 1;
  // The lower end gets a margin only when there are values below 0; otherwise the axis starts
  // exactly at 0.
  axis->setRange(low < 0 ? low - margin : 0, high + margin);
  axis->applyNiceNumbers();
  axis->setLabelFormat(QStringLiteral("%.4g"));
  style_axis(axis);
  chart->addAxis(axis, side);
  return axis;
}

QValueAxis* value_axis(QChart* chart, double top, Qt::Alignment side = Qt::AlignLeft) {
  auto* axis = new QValueAxis;
  // Leaves a tenth above the highest value, so 200 gives 0 to 220. With no data the range is 0 to
  // 1, since an axis needs some height.
  axis->setRange(0, top > 0 ? top * 1.1 : 1);
  axis->applyNiceNumbers();  // round tick values
  axis->setLabelFormat(QStringLiteral("%.4g"));
  style_axis(axis);
  chart->addAxis(axis, side);
  return axis;
}

// The series is added to the chart here, so callers can attach axes to it straight away.
QLineSeries* line(QChart* chart, const QString& name, const char* color) {
  auto* series = new QLineSeries;
  series->setName(name);
  QPen pen(QColor(QString::fromLatin1(color)));
  pen.setWidth(2);
  series->setPen(pen);
  chart->addSeries(series);
  return series;
}

// QDateTimeAxis places points by milliseconds since the epoch, while the history counts in
// seconds.
double msecs(std::int64_t seconds) { return static_cast<double>(seconds) * 1000.0; }

constexpr const char* kNetColor = "#60a5fa";  // apart from the per-hour lines' colours

}  // namespace

// Plain pointers, filled in by create_charts(). Each chart belongs to the QChartView that shows
// it, so nothing is deleted through this struct.
struct ChartsPage::Charts {
  QChart* total_points = nullptr;
  QChart* account_points = nullptr;
  QChart* account_share = nullptr;
  QChart* fills = nullptr;
};

ChartsPage::ChartsPage(const WindowContext& context, ModernFrame* container, std::filesystem::path history_file,
                       std::function<double()> usd_per_1000_points)
    : context_(context),
      history_file_(std::move(history_file)),
      usd_per_1000_points_(std::move(usd_per_1000_points)),
      charts_(std::make_unique<Charts>()) {
  create_controls(container);
  create_charts(container);
}

// Defined where Charts is complete, as the unique_ptr needs to delete it.
ChartsPage::~ChartsPage() = default;

void ChartsPage::create_controls(ModernFrame* container) {
  auto* row_frame = new ModernFrame(container, COLORS.bg);
  auto* row = new QHBoxLayout(row_frame);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(make_label(row_frame, QStringLiteral("时间范围："), ui_font(10), COLORS.text));
  range_box_ = new QComboBox(row_frame);
  range_box_->setObjectName(QStringLiteral("history_range"));
  range_box_->setFont(ui_font(10));
  for (const auto& choice : kRanges) range_box_->addItem(QString::fromUtf8(choice.caption));
  // Connected only after the items are in. Adding the first item moves the index from -1 to 0, and
  // a refresh then would run before the charts exist.
  QObject::connect(range_box_, &QComboBox::currentIndexChanged, row_frame, [this](int) { refresh(); });
  row->addWidget(range_box_);
  row->addSpacing(10);
  row->addWidget(new ModernButton(row_frame, QStringLiteral("🔄 刷新"), [this] { refresh(); }, COLORS.accent));
  row->addWidget(new ModernButton(row_frame, QStringLiteral("导出 CSV"), [this] { choose_export_file(); }));
  row->addSpacing(15);
  status_ = make_label(row_frame, {}, ui_font(9), COLORS.text_secondary);
  status_->setObjectName(QStringLiteral("history_status"));
  row->addWidget(status_, 1);
  add_with_margins(static_cast<QBoxLayout*>(container->layout()), row_frame, QMargins(0, 0, 0, 10));
}

void ChartsPage::create_charts(ModernFrame* container) {
  auto* grid_frame = new ModernFrame(container, COLORS.bg);
  auto* grid = new QGridLayout(grid_frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(10);
  // Takes the pointer by reference, so that the new chart lands in the field of Charts that is
  // passed in.
  const auto add = [&](QChart*& chart, const QString& title, const char* name, int row, int column) {
    chart = styled_chart(title);
    auto* view = new QChartView(chart, grid_frame);
    view->setObjectName(QString::fromLatin1(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->setStyleSheet(QStringLiteral("background-color: %1;").arg(COLORS.panel));
    grid->addWidget(view, row, column);
  };
  add(charts_->total_points, QStringLiteral("总积分"), "chart_total_points", 0, 0);
  add(charts_->fills, QStringLiteral("每小时成交、对冲与成本 · 累计净收益"), "chart_fills", 0, 1);
  add(charts_->account_points, QStringLiteral("各账户积分（前 20）"), "chart_account_points", 1, 0);
  add(charts_->account_share, QStringLiteral("各账户双边挂单占比 %"), "chart_account_share", 1, 1);
  static_cast<QBoxLayout*>(container->layout())->addWidget(grid_frame, 1);
}

// Refreshes through the box's change signal. Setting the index it already has emits nothing and so
// reads nothing.
void ChartsPage::set_range(int range) { range_box_->setCurrentIndex(range); }

void ChartsPage::refresh() {
  // Each request takes a new number. If 7 days is chosen as request 5 while request 4 is still
  // reading, the result of 4 finds generation_ at 5 and is dropped, whichever finishes first.
  const int generation = ++generation_;
  const std::int64_t now = std::time(nullptr);
  const HistoryQuery query = query_for(range_box_->currentIndex(), now);
  const std::int64_t seconds_per_row = row_seconds(query.resolution, context_.options.history_interval_seconds);
  // Called here, before the job starts, so the callback does not run in the background and the
  // whole drawing uses one rate.
  const double usd_per_1000_points = usd_per_1000_points_();
  context_.run_in_background([this, context = context_, file = history_file_, query, generation, seconds_per_row,
                              usd_per_1000_points] {
    const HistoryReader history(file);
    if (!history.has_history()) {
      context.post([this, generation] {
        // Compared inside the posted task, at the moment of drawing, because a newer refresh may
        // have started while the history was being read.
        if (generation == generation_) show_problem(QStringLiteral("还没有历史记录"));
      });
      return;
    }
    try {
      auto summary =
          std::make_shared<HistorySummary>(summarize_history(history.rows(query), query.until, seconds_per_row));
      context.post([this, summary, query, generation, usd_per_1000_points] {
        if (generation == generation_) show(*summary, query.since, query.until, usd_per_1000_points);
      });
    } catch (const SqliteError& error) {
      // The text is copied because the exception is gone by the time the posted task runs.
      context.post([this, generation, text = std::string(error.what())] {
        if (generation == generation_) show_problem(QStringLiteral("历史记录无法读取：") + q(text));
      });
    }
  });
}

// The charts are emptied too, so that curves of an earlier range do not stand beside the message.
void ChartsPage::show_problem(const QString& text) {
  for (QChart* chart : {charts_->total_points, charts_->account_points, charts_->account_share, charts_->fills})
    clear_chart(chart);
  status_->setText(text);
  ++redraws_;
}

void ChartsPage::show(const HistorySummary& summary, std::int64_t since, std::int64_t until,
                      double usd_per_1000_points) {
  // Total points over time.
  clear_chart(charts_->total_points);
  auto* total = line(charts_->total_points, QStringLiteral("总积分（分）"), COLORS.accent);
  // The highest value is collected while the points are added, to size the axis afterwards. A raw
  // 2500000 is drawn as 2.5.
  double top = 0;
  for (const auto& sample : summary.total_points) {
    total->append(msecs(sample.time), sample.total_points / kRawPerPoint);
    top = std::max(top, sample.total_points / kRawPerPoint);
  }
  total->attachAxis(time_axis(charts_->total_points, since, until));
  total->attachAxis(value_axis(charts_->total_points, top));

  // Per account, most points first, drawn from the top.
  const auto shown = std::min<std::size_t>(summary.accounts.size(), kAccountsShown);
  QStringList names;
  auto* points = new QBarSet(QStringLiteral("积分（分）"));
  auto* share = new QBarSet(QStringLiteral("双边占比 %"));
  points->setColor(QColor(COLORS.gold));
  share->setColor(QColor(COLORS.success));
  double top_points = 0;
  // A horizontal bar chart puts its first category at the bottom, so the accounts are added
  // backwards: of three, 2, 1, 0, which leaves the leading one on top. Testing before the
  // decrement also keeps the unsigned index from wrapping when there are no accounts. Names,
  // points and shares are added in the same pass because bars and labels are matched by position.
  for (std::size_t i = shown; i-- > 0;) {
    const auto& account = summary.accounts[i];
    names << q(account.name);
    *points << account.points_earned / kRawPerPoint;
    *share << account.two_sided_share * 100;
    top_points = std::max(top_points, account.points_earned / kRawPerPoint);
  }
  // The series takes over the bar set and the chart takes over the series, so the next
  // clear_chart() deletes them. Each set can therefore go into one chart only.
  const auto account_chart = [&](QChart* chart, QBarSet* set, double top_value) {
    clear_chart(chart);
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto* categories = new QBarCategoryAxis;
    categories->append(names);
    style_axis(categories);
    chart->addAxis(categories, Qt::AlignLeft);
    series->attachAxis(categories);
    series->attachAxis(value_axis(chart, top_value, Qt::AlignBottom));
    chart->legend()->setVisible(false);
  };
  account_chart(charts_->account_points, points, top_points);
  // value_axis() adds a tenth on top, so the value is divided by 1.1 beforehand: 90.9 times 1.1
  // gives a scale that ends at 100 percent.
  account_chart(charts_->account_share, share, 100 / 1.1);

  // Fills and hedged size per hour.
  clear_chart(charts_->fills);
  auto* fills = line(charts_->fills, QStringLiteral("成交 / 小时"), COLORS.warning);
  auto* hedged = line(charts_->fills, QStringLiteral("对冲 mBTC / 小时"), COLORS.success);
  auto* cost = line(charts_->fills, QStringLiteral("成本 USD / 小时"), COLORS.danger);
  double top_hour = 0;
  for (const auto& hour : summary.hours) {
    fills->append(msecs(hour.start), static_cast<double>(hour.fills));
    // Scaled to thousandths of a bitcoin so that it can be read on the same axis as the fill
    // counts: 0.012 is drawn as 12.
    hedged->append(msecs(hour.start), hour.hedged_btc * 1000);
    cost->append(msecs(hour.start), hour.cost_usd);
    // The three lines share one axis, so its top is the largest value among all of them.
    top_hour = std::max({top_hour, static_cast<double>(hour.fills), hour.hedged_btc * 1000, hour.cost_usd});
  }
  QDateTimeAxis* hours_axis = time_axis(charts_->fills, since, until);
  QValueAxis* counts_axis = value_axis(charts_->fills, top_hour);
  for (QLineSeries* series : {fills, hedged, cost}) {
    series->attachAxis(hours_axis);
    series->attachAxis(counts_axis);
  }
  // The net over the range on its own axis at the right: it sums the hours,
  // so it soon outgrows the per-hour lines, and it may fall below 0.
  auto* net = line(charts_->fills, QStringLiteral("累计净收益 USD（右轴）"), kNetColor);
  // pen() returns a copy, so the wider pen has to be set back on the series.
  QPen net_pen = net->pen();
  net_pen.setWidth(3);
  net->setPen(net_pen);
  double net_low = 0;
  double net_high = 0;
  // Uses the rate read at the start of the refresh, so the curve matches the moment of the
  // request.
  for (const NetSample& sample : cumulative_net(summary, until, usd_per_1000_points)) {
    net->append(msecs(sample.time), sample.net_usd);
    net_low = std::min(net_low, sample.net_usd);
    net_high = std::max(net_high, sample.net_usd);
  }
  // The time axis is shared with the hourly lines, while the value axis is separate, so a large
  // sum does not flatten them.
  net->attachAxis(hours_axis);
  QValueAxis* net_axis = signed_value_axis(charts_->fills, net_low, net_high, Qt::AlignRight);
  // Must follow signed_value_axis(), which gives the labels the common grey. The line's own colour
  // shows which curve this axis belongs to.
  net_axis->setLabelsBrush(QColor(QString::fromLatin1(kNetColor)));
  net->attachAxis(net_axis);

  status_->setText(summary.accounts.empty()
                       ? QStringLiteral("这段时间没有记录")
                       : QStringLiteral("%1 个账户 · 更新于 %2")
                             .arg(summary.accounts.size())
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))));
  // Counted as well when only a message is shown, so the number rises with each finished refresh
  // that was not dropped.
  ++redraws_;
}

void ChartsPage::choose_export_file() {
  const QString path = QFileDialog::getSaveFileName(context_.root, QStringLiteral("导出 CSV"),
                                                    QStringLiteral("campaign_desk-history.csv"),
                                                    QStringLiteral("CSV (*.csv)"));
  // The path is empty when the dialog is cancelled.
  if (!path.isEmpty()) export_csv(path);
}

void ChartsPage::export_csv(const QString& path) {
  // The range is computed again up to the present, so the export may hold rows that are newer than
  // the charts.
  const HistoryQuery query = query_for(range_box_->currentIndex(), std::time(nullptr));
  // The job captures copies and not the page itself, so it needs nothing from the page once
  // started. It writes all the rows of the query, not just the accounts that have bars.
  context_.run_in_background([context = context_, file = history_file_, query, target = path.toStdString()] {
    // Read before the target is opened, because opening truncates it: if the history cannot be
    // read, an existing file keeps its content.
    const std::vector<HistoryRow> rows = HistoryReader(file).rows(query);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << history_csv(rows);
    // Closing writes out what is still buffered, so the check below also catches an error that
    // shows up only then, such as a full disk. The success line is logged only after that check.
    out.close();
    if (!out) throw std::runtime_error(fmt::format("无法写入 {}", target));
    context.log(fmt::format("✅ 已导出 {} 行历史记录到 {}", rows.size(), target));
  });
}

}  // namespace campaign_desk::gui

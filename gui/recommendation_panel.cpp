// The strategy lab's recommended settings: the history's recent marks read
// in the background, the tab's sweep run on them with several seeds, and the
// best set beside the tab's own.
#include "gui/recommendation_panel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "common/number_text.h"
#include "history/history_reader.h"
#include "lab/sweep_ranking.h"

namespace campaign_desk::gui {
namespace {

// The bar's resolution: a share of 0.25 is shown as 250 of 1000.
constexpr int kProgressSteps = 1000;

// The comparison's rows: a caption, an object name, and the figure of a row.
struct FigureRow {
  const char* caption;
  const char* name;
  // A plain function pointer, so the lambdas in the table below can't capture anything; a figure
  // has to come from the row alone.
  std::string (*text)(const lab::LabRow& row);
};

// One line of settings for the log. The cooldown is an integer that is divided by 60 as a double,
// so 90 is written as 1.5 minutes rather than cut to 1.
std::string settings_text(const lab::LabRow& row) {
  const Json& settings = row.settings;
  return fmt::format(
      "BPS {} | 阈值 {} bps | 静默期 {} 分钟", shortest_number_text(settings.at("bps_target").get<double>()),
      shortest_number_text(settings.at("price_adjust_threshold").get<double>()),
      shortest_number_text(static_cast<double>(settings.at("position_close_cooldown").get<std::int64_t>()) / 60));
}

// The table's order is the order on screen. create_comparison() makes a pair of labels for each
// entry and show_recommendation() fills them by the same index; the names become part of the
// labels' object names.
const FigureRow kFigureRows[] = {
    {"目标 BPS", "bps",
     [](const lab::LabRow& row) { return shortest_number_text(row.settings.at("bps_target").get<double>()) + " bps"; }},
    {"价格调整阈值", "threshold",
     [](const lab::LabRow& row) {
       return shortest_number_text(row.settings.at("price_adjust_threshold").get<double>()) + " bps";
     }},
    {"平仓后静默期", "quiet",
     [](const lab::LabRow& row) {
       return shortest_number_text(static_cast<double>(row.settings.at("position_close_cooldown").get<std::int64_t>()) /
                                   60) +
              " 分钟";
     }},
    {"积分/小时", "points", [](const lab::LabRow& row) { return lab::report_number(row.points_per_hour, 0); }},
    {"成交/小时", "fills", [](const lab::LabRow& row) { return lab::report_number(row.fills_per_hour, 2); }},
    {"每 1000 积分成本", "cost",
     [](const lab::LabRow& row) {
       // A row without a cost shows a dash instead of a number.
       const std::optional<double> cost = lab::cost_per_1000_points(row);
       return cost ? "$" + lab::report_number(*cost, 2) : std::string("-");
     }},
    {"净积分/小时（均值）", "net",
     [](const lab::LabRow& row) { return lab::report_number(row.net_points_per_hour, 0); }},
    {"最差种子净积分/小时", "worst",
     [](const lab::LabRow& row) {
       // The worst seed's figure is optional; without it the cell shows a dash.
       if (!row.worst_objective) return std::string("-");
       return fmt::format("{}（种子 {}）", lab::report_number(*row.worst_objective, 0), row.worst_seed.value_or(0));
     }},
};

// Says which market the run used and, for either random walk, why the recorded prices weren't
// enough. The recorded case dereferences the market's path, so the path must be set whenever that
// source is reported.
std::string market_text(const lab::RecommendationMarket& market, const lab::RecommendationPolicy& policy,
                        bool has_history) {
  const std::string seeds = fmt::format("每组 {} 个种子", policy.seeds.size());
  const std::string least = lab::report_number(policy.least_recorded_hours, 2);
  const std::string window = lab::report_number(policy.window_hours, 2);
  switch (market.source) {
    case lab::RecommendationSource::recorded:
      return fmt::format("行情：历史记录中最近 {} 小时的标记价格，连续 {} 小时（{} 个点），{}（种子只改变网络延迟）。",
                         window, lab::report_number(market.recorded_hours, 2), market.conditions.market.path->size(),
                         seeds);
    case lab::RecommendationSource::measured_walk:
      return fmt::format(
          "⚠️ 历史记录中最近 {} 小时连续的标记价格只有 {} 小时（不足 {} 小时），改用随机游走："
          "波动 {} bps/√秒（由记录的 {} 个标记价格测得），每组模拟 {} 小时，{}。",
          window, lab::report_number(market.recorded_hours, 2), least,
          lab::report_number(market.conditions.market.volatility_bps, 2), market.marks,
          lab::report_number(market.conditions.hours, 3), seeds);
    // Leaves the switch for the message below, which tells a history with too few marks from no
    // history at all.
    case lab::RecommendationSource::default_walk: break;
  }
  return fmt::format("⚠️ {}，改用随机游走：默认波动 {} bps/√秒，每组模拟 {} 小时，{}。",
                     has_history ? fmt::format("历史记录中最近 {} 小时的标记价格太少（{} 个），无法测量波动", window,
                                               market.marks)
                                 : std::string("没有历史记录"),
                     lab::report_number(market.conditions.market.volatility_bps, 2),
                     lab::report_number(market.conditions.hours, 3), seeds);
}

}  // namespace

// The context, sweep and callback are kept as const members, so they stay the same for the panel's
// whole life. The box layout has to be in place before the two create functions, which add to
// layout().
RecommendationPanel::RecommendationPanel(QWidget* parent, const WindowContext& context, lab::TabSweep sweep,
                                         CopyToTab copy_to_tab)
    : ModernFrame(parent, COLORS.panel),
      context_(context),
      sweep_(std::move(sweep)),
      copy_to_tab_(std::move(copy_to_tab)) {
  setObjectName(QStringLiteral("recommendation_panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);
  create_header();
  create_comparison();
}

// Only asks the background run to stop and doesn't wait for it. The run works on its own copies,
// and its posted functions find the QPointer null once the panel is gone.
RecommendationPanel::~RecommendationPanel() { stop_running(); }

void RecommendationPanel::create_header() {
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  run_button_ = new ModernButton(
      this, QStringLiteral("⭐ 推荐设置"), [this] { run(); }, COLORS.accent);
  run_button_->setObjectName(QStringLiteral("rec_run_btn"));
  row->addWidget(run_button_);
  cancel_button_ = new ModernButton(
      this, QStringLiteral("⏹ 停止"), [this] { cancel(); }, COLORS.danger);
  cancel_button_->setObjectName(QStringLiteral("rec_cancel_btn"));
  cancel_button_->setEnabled(false);
  row->addWidget(cancel_button_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("rec_progress"));
  progress_->setRange(0, kProgressSteps);
  progress_->setTextVisible(false);
  progress_->setFixedSize(160, 10);
  progress_->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 4px; }"
                                          "QProgressBar::chunk { background-color: %2; border-radius: 4px; }")
                               .arg(COLORS.input, COLORS.success));
  row->addWidget(progress_);
  status_ = make_label(this, QStringLiteral("在最近记录的行情上试跑以上各组设置（多个种子），按净积分选出推荐设置。"),
                       ui_font(9), COLORS.text_secondary);
  status_->setObjectName(QStringLiteral("rec_status"));
  status_->setWordWrap(true);
  row->addWidget(status_, 1);
  // layout() returns a plain QLayout, which has no addLayout(); the cast is valid because the
  // constructor installed a QVBoxLayout.
  static_cast<QBoxLayout*>(layout())->addLayout(row);
  market_ = make_label(this, {}, ui_font(9), COLORS.text_secondary);
  market_->setObjectName(QStringLiteral("rec_market"));
  market_->setWordWrap(true);
  // Hidden until the first run reports its market.
  market_->hide();
  layout()->addWidget(market_);
}

void RecommendationPanel::create_comparison() {
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(2);
  grid->addWidget(make_label(this, QStringLiteral("当前设置（★）"), ui_font(9, true), COLORS.text), 0, 1);
  grid->addWidget(make_label(this, QStringLiteral("推荐设置"), ui_font(9, true), COLORS.success), 0, 2);
  // Grid row 0 holds the two headings, so the figures start at row 1, with the caption in column 0
  // and the sides in columns 1 and 2.
  int line = 1;
  for (const FigureRow& figure : kFigureRows) {
    grid->addWidget(make_label(this, QString::fromUtf8(figure.caption), ui_font(9), COLORS.text_secondary), line, 0);
    std::array<QLabel*, 2> labels{};
    for (int side = 0; side < 2; ++side) {
      labels[side] = make_label(this, QStringLiteral("-"), ui_font(9), side == 0 ? COLORS.text : COLORS.success);
      labels[side]->setObjectName(
          QStringLiteral("rec_%1_%2").arg(QString::fromLatin1(figure.name), side == 0 ? "current" : "recommended"));
      grid->addWidget(labels[side], line, side + 1);
    }
    figures_.push_back(labels);
    ++line;
  }
  // The empty column 3 takes the spare width, which pushes the copy button in column 4 to the
  // right edge. The button spans all the figure rows.
  grid->setColumnStretch(3, 1);
  copy_button_ = new ModernButton(
      this, QStringLiteral("📋 复制到策略配置"), [this] { copy_recommended(); }, COLORS.success);
  copy_button_->setObjectName(QStringLiteral("rec_copy_btn"));
  copy_button_->setEnabled(false);
  grid->addWidget(copy_button_, 1, 4, static_cast<int>(std::size(kFigureRows)), 1, Qt::AlignRight | Qt::AlignVCenter);
  static_cast<QBoxLayout*>(layout())->addLayout(grid);
}

// The background run holds its own shared pointer to the stop source, so dropping this one doesn't
// take the source away from it. The null pointer is also what running() reads.
void RecommendationPanel::stop_running() {
  if (stop_) stop_->request_stop();
  stop_.reset();
}

void RecommendationPanel::show_running(bool running) {
  run_button_->setEnabled(!running);
  cancel_button_->setEnabled(running);
}

void RecommendationPanel::cancel() {
  if (!running()) return;
  stop_running();
  ++run_;  // whatever the stopped run still posts is dropped
  show_running(false);
  progress_->setValue(0);
  status_->setText(QStringLiteral("已停止推荐。"));
}

// Takes a new run number, then reads the marks, derives the market and runs the sweep in the
// background. Results come back through context.post() with that number, and each show_ function
// drops those whose number is no longer run_.
void RecommendationPanel::run() {
  stop_running();
  const int run = ++run_;
  stop_ = std::make_shared<std::stop_source>();
  show_running(true);
  // Copying stays disabled until this run ends with a recommendation to show.
  copy_button_->setEnabled(false);
  progress_->setValue(0);
  status_->setText(QStringLiteral("正在读取历史记录中的标记价格…"));
  QPointer<RecommendationPanel> panel(this);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // The captures are copies, so the background code never reaches into the panel and a later
  // set_policy() affects only the next run. The panel is touched only inside posted functions,
  // after the QPointer check.
  context_.run_in_background([panel, context = context_, sweep = sweep_, policy = policy_, run, stop = stop_, now] {
    const auto started = std::chrono::steady_clock::now();
    try {
      const HistoryReader history(context.options.history_file);
      std::vector<lab::PricePoint> marks;
      // The window's hours become seconds before now: 2 hours start 7200 seconds back.
      const auto since = now - static_cast<std::int64_t>(policy.window_hours * 3600);
      for (const MarkSample& mark : history.marks(since, now + 1))
        marks.push_back({static_cast<double>(mark.time), mark.price});
      const lab::RecommendationMarket market = lab::recommendation_market(marks, policy);
      // The market is copied into the posted function because recommend() below still needs it.
      context.post([panel, run, market, has_history = history.has_history()] {
        if (panel) panel->show_market(run, market, has_history);
      });
      const auto progress = [&](double share) {
        context.post([panel, run, share] {
          if (panel) panel->show_progress(run, share);
        });
      };
      std::optional<lab::TabRecommendation> recommendation =
          lab::recommend(sweep, market, policy, lab::sweep_threads(), progress, stop->get_token());
      // Without a result nothing is posted. For a stopped run, cancel() or a newer run() has
      // already set the buttons and the status.
      if (!recommendation) return;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // mutable lets the posted function move the recommendation on instead of copying it again.
      context.post([panel, run, recommendation = std::move(*recommendation), seconds]() mutable {
        if (panel) panel->show_recommendation(run, std::move(recommendation), seconds);
      });
    } catch (const std::exception& error) {
      // The text is copied into a string because the exception is gone by the time the posted
      // function runs.
      context.post([panel, run, text = std::string(error.what())] {
        if (panel) panel->show_failure(run, QStringLiteral("推荐失败：") + q(text));
      });
    }
  });
}

void RecommendationPanel::show_market(int run, const lab::RecommendationMarket& market, bool has_history) {
  if (run != run_) return;
  market_->setText(q(market_text(market, policy_, has_history)));
  market_->show();
  status_->setText(QStringLiteral("运行中：%1 组设置 × %2 个种子…").arg(sweep_.sets.size()).arg(policy_.seeds.size()));
}

void RecommendationPanel::show_progress(int run, double share) {
  if (run != run_) return;
  progress_->setValue(static_cast<int>(share * kProgressSteps));
}

// Ends the run: clears stop_ so that running() is false, fills both columns, and keeps the
// recommendation for copy_recommended(). A result from a stopped or replaced run leaves before
// changing anything.
void RecommendationPanel::show_recommendation(int run, lab::TabRecommendation recommendation, double seconds) {
  if (run != run_) return;
  stop_.reset();
  show_running(false);
  progress_->setValue(kProgressSteps);
  // Both references point into `recommendation`, so it may be moved into recommendation_ only
  // after their last use, the log line below.
  const lab::LabRow& best = recommendation.recommended();
  const lab::LabRow& current = recommendation.current();
  for (std::size_t line = 0; line < figures_.size(); ++line) {
    figures_[line][0]->setText(q(kFigureRows[line].text(current)));
    figures_[line][1]->setText(q(kFigureRows[line].text(best)));
  }
  // best.current marks the tab's own set, so the status tells whether the winner is the set
  // already in use.
  status_->setText(best.current
                       ? q(fmt::format("完成（{:.1f} 秒）：当前设置已是推荐设置。", seconds))
                       : q(fmt::format("完成（{:.1f} 秒）：按净积分均值排序，推荐设置胜过当前设置。", seconds)));
  copy_button_->setEnabled(true);
  // Without a worst seed the log repeats the mean in its place.
  context_.log(fmt::format("⭐ 推荐设置：{} → 净积分 {}/小时（最差种子 {}）", settings_text(best),
                           lab::report_number(best.net_points_per_hour, 0),
                           lab::report_number(best.worst_objective.value_or(best.net_points_per_hour), 0)));
  recommendation_ = std::move(recommendation);
  ++shown_;
}

// The figures and recommendation of an earlier run stay as they were; only the buttons and the
// status change.
void RecommendationPanel::show_failure(int run, const QString& text) {
  if (run != run_) return;
  stop_.reset();
  show_running(false);
  status_->setText(text);
}

void RecommendationPanel::copy_recommended() {
  if (!recommendation_) return;
  copy_to_tab_(recommendation_->recommended().settings);
}

}  // namespace campaign_desk::gui

// The strategy lab dialog: a sweep around the tab's settings on the simulated
// market, its table, and copying a row back into the tab.
#include "gui/strategy_lab_dialog.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <chrono>

#include <fmt/format.h>

#include "common/number_text.h"
#include "gui/lab_table_model.h"
#include "gui/modern_widgets.h"
#include "gui/recommendation_panel.h"
#include "lab/sweep.h"
#include "lab/tab_sweep.h"

namespace campaign_desk::gui {
namespace {

// The combo boxes are filled in the order of these tables and run uses the chosen index directly
// as a subscript, so entries can be added or moved here without touching other code.
constexpr struct {
  const char* caption;
  lab::SweepMarket market;
} kMarkets[] = {
    {"平稳（波动 1 bps/√秒）", lab::SweepMarket::kCalm},
    {"剧烈（波动 3 bps/√秒）", lab::SweepMarket::kRough},
};
constexpr struct {
  const char* caption;
  double hours;
} kHours[] = {{"1 小时", 1}, {"6 小时", 6}, {"24 小时", 24}};
// This is a position in kHours, not a number of hours, so it has to move when an entry is put
// before the one it picks.
constexpr int kDefaultHours = 1;  // 6 hours: a few seconds on two cores
constexpr int kProgressSteps = 1000;

// The quiet period is held in whole seconds and written in minutes. The cast before the division
// keeps fractions: 90 seconds read 1.5, where integer division would give 1. A key missing from
// settings makes at() throw.
std::string settings_summary(const Json& settings) {
  return fmt::format("BPS {} | 价格阈值 {} bps | 静默期 {} 分钟",
                     shortest_number_text(settings.at("bps_target").get<double>()),
                     shortest_number_text(settings.at("price_adjust_threshold").get<double>()),
                     shortest_number_text(
                         static_cast<double>(settings.at("position_close_cooldown").get<std::int64_t>()) / 60));
}

}  // namespace

// The first sweep starts without a click, using the boxes' initial choices. The sweep needs the
// controls and the table, which the constructor has built by then.
StrategyLabDialog* StrategyLabDialog::open(const WindowContext& context, const Json& current, CopyToTab copy_to_tab) {
  auto* dialog = new StrategyLabDialog(context, current, std::move(copy_to_tab));
  dialog->show();
  dialog->run();
  return dialog;
}

// The sweep's sets are worked out once, from the settings the tab had at opening. Later edits in
// the tab don't reach them; running again changes only the market and the hours.
StrategyLabDialog::StrategyLabDialog(const WindowContext& context, const Json& current, CopyToTab copy_to_tab)
    : QDialog(context.root), context_(context), sweep_(lab::sweep_around(current)), copy_to_tab_(std::move(copy_to_tab)) {
  setAttribute(Qt::WA_DeleteOnClose);
  QVBoxLayout* layout =
      set_up_dialog(this, QStringLiteral("strategy_lab_dialog"), QStringLiteral("🧪 策略实验室"), QSize(900, 860));
  // Overrides the modality left by set_up_dialog. Qt applies a change of modality only to a hidden
  // window, so this has to happen before open shows it.
  setWindowModality(Qt::NonModal);
  add_with_margins(layout, make_label(this, QStringLiteral("🧪 策略实验室"), ui_font(14, true), COLORS.text),
                   QMargins(0, 15, 0, 5), 0, Qt::AlignHCenter);
  auto* about = make_label(
      this,
      q(fmt::format("用真实的挂单引擎在模拟行情上试跑 {} 组设置：以策略页当前的 {} 为中心，"
                    "目标 BPS、价格调整阈值和平仓后静默期各向两侧取值，其余设置不变。",
                    sweep_.sets.size(), settings_summary(sweep_.current))),
      ui_font(9), COLORS.text_secondary);
  about->setWordWrap(true);
  add_with_margins(layout, about, QMargins(20, 0, 20, 10));
  // The calls add their frames from top to bottom, so their order is the order on screen.
  // create_buttons must also follow create_table, since it connects to the table's selection
  // model.
  create_controls();
  create_table();
  recommendation_panel_ = new RecommendationPanel(this, context_, sweep_, copy_to_tab_);
  add_with_margins(layout, recommendation_panel_, QMargins(20, 10, 20, 0));
  create_buttons();
}

// Only asks the sweep to stop and doesn't wait for it. The background task can therefore outlive
// the dialog, which is why it works on copies and a QPointer.
StrategyLabDialog::~StrategyLabDialog() { stop_running(); }

void StrategyLabDialog::create_controls() {
  auto* row_frame = new ModernFrame(this, COLORS.bg);
  auto* row = new QHBoxLayout(row_frame);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const auto combo = [&](const QString& label, const char* name) {
    row->addWidget(make_label(row_frame, label, ui_font(10), COLORS.text));
    auto* box = new QComboBox(row_frame);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(ui_font(10));
    row->addWidget(box);
    row->addSpacing(10);
    return box;
  };
  market_box_ = combo(QStringLiteral("行情："), "lab_market");
  for (const auto& market : kMarkets) market_box_->addItem(QString::fromUtf8(market.caption));
  hours_box_ = combo(QStringLiteral("模拟时长（每组）："), "lab_hours");
  for (const auto& choice : kHours) hours_box_->addItem(QString::fromUtf8(choice.caption));
  hours_box_->setCurrentIndex(kDefaultHours);
  auto* run_button = new ModernButton(row_frame, QStringLiteral("▶ 运行"), [this] { run(); }, COLORS.accent);
  run_button->setObjectName(QStringLiteral("lab_run_btn"));
  row->addWidget(run_button);
  row->addStretch();
  add_with_margins(static_cast<QBoxLayout*>(layout()), row_frame, QMargins(20, 0, 20, 10));

  auto* progress_frame = new ModernFrame(this, COLORS.bg);
  auto* progress_row = new QHBoxLayout(progress_frame);
  progress_row->setContentsMargins(0, 0, 0, 0);
  progress_row->setSpacing(10);
  progress_ = new QProgressBar(progress_frame);
  progress_->setObjectName(QStringLiteral("lab_progress"));
  // The bar counts in thousandths of the whole sweep, so small shares still move it.
  progress_->setRange(0, kProgressSteps);
  progress_->setTextVisible(false);
  progress_->setFixedSize(220, 10);
  progress_->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 4px; }"
                                          "QProgressBar::chunk { background-color: %2; border-radius: 4px; }")
                               .arg(COLORS.input, COLORS.success));
  progress_row->addWidget(progress_);
  status_ = make_label(progress_frame, {}, ui_font(9), COLORS.text_secondary);
  status_->setObjectName(QStringLiteral("lab_status"));
  progress_row->addWidget(status_, 1);
  add_with_margins(static_cast<QBoxLayout*>(layout()), progress_frame, QMargins(20, 0, 20, 10));
}

void StrategyLabDialog::create_table() {
  model_ = new LabTableModel(this);
  auto* frame = new ModernFrame(this, COLORS.bg);
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(0, 0, 0, 0);
  table_ = new RecordTableView(model_, 8, frame);
  table_->setObjectName(QStringLiteral("lab_table"));
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The first click of a double click has already selected the row, so copying the selection
  // copies the row under the pointer.
  QObject::connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { copy_selected(); });
  box->addWidget(table_);
  auto* note = make_label(frame,
                          QStringLiteral("★ 策略页当前设置。净积分 = 积分减去对冲亏损和手续费（按每 1000 积分 1 美元折算），按净积分排序。"
                                         "理想占比：与两边挂单一直以满档积分挂着相比。模拟结果仅供参考，实际收益取决于真实行情。"),
                          ui_font(9), COLORS.text_secondary);
  note->setWordWrap(true);
  box->addWidget(note);
  add_with_margins(static_cast<QBoxLayout*>(layout()), frame, QMargins(20, 0, 20, 0), 1);
}

void StrategyLabDialog::create_buttons() {
  auto* buttons = new ModernFrame(this, COLORS.bg);
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addStretch();
  copy_button_ = new ModernButton(buttons, QStringLiteral("📋 填入策略页"), [this] { copy_selected(); }, COLORS.success);
  copy_button_->setObjectName(QStringLiteral("lab_copy_btn"));
  // The table starts without rows, so there is nothing to copy until a sweep has ended and a row
  // is picked.
  copy_button_->setEnabled(false);
  row->addWidget(copy_button_);
  auto* close_button = new ModernButton(buttons, QStringLiteral("关闭"), [this] { close(); }, COLORS.danger);
  close_button->setObjectName(QStringLiteral("lab_close_btn"));
  row->addWidget(close_button);
  row->addStretch();
  add_with_margins(static_cast<QBoxLayout*>(layout()), buttons, QMargins(20, 15, 20, 15));
  // Follows the selection both ways, so the button goes dark again when the row is deselected.
  QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { copy_button_->setEnabled(table_->selectionModel()->hasSelection()); });
}

// Dropping the pointer here doesn't free the stop source under a running task, which holds its own
// share and can still read the request. Calling this with no sweep started does nothing.
void StrategyLabDialog::stop_running() {
  if (stop_) stop_->request_stop();
  stop_.reset();
}

// Starts a sweep in the background and returns at once; figures come back through posted calls.
// Two guards deal with a sweep that has been replaced: the stop source ends its work early, and
// the run number discards what it had already posted.
void StrategyLabDialog::run() {
  stop_running();
  const int run = ++run_;
  stop_ = std::make_shared<std::stop_source>();
  // Both boxes are read here, before the task starts, so changing them during a sweep affects only
  // the next one. An empty box would give index -1, so both tables need at least one entry.
  const double hours = kHours[hours_box_->currentIndex()].hours;
  const lab::LabConditions conditions = lab::sweep_conditions(kMarkets[market_box_->currentIndex()].market, hours);
  progress_->setValue(0);
  status_->setText(QStringLiteral("运行中：%1 组设置，每组模拟 %2 小时…").arg(sweep_.sets.size()).arg(hours));
  // Becomes null when the dialog is destroyed. Each posted call tests it just before use, so
  // answers that arrive after closing are dropped.
  QPointer<StrategyLabDialog> dialog(this);
  // The task gets the context, sweep, conditions and stop source by value and never uses this,
  // because the dialog may be gone while it computes.
  context_.run_in_background([dialog, context = context_, sweep = sweep_, conditions, run, stop = stop_] {
    const auto started = std::chrono::steady_clock::now();
    const auto progress = [&](double share) {
      context.post([dialog, run, share] {
        if (dialog) dialog->show_progress(run, share);
      });
    };
    try {
      const auto figures = lab::run_sets(sweep.sets, conditions, lab::sweep_threads(), progress, stop->get_token());
      // A stopped sweep may have left sets unfinished, so its figures are not ranked or posted. A
      // stop that comes just after this test is caught by the run number or the null pointer.
      if (stop->stop_requested()) return;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // Ranking happens while the arguments are built, in the background task, so the window only
      // has to show the result. The lambda is mutable because a const capture could not be moved
      // from and the rows would be copied.
      context.post([dialog, run, rows = lab::ranked_rows(sweep, figures), seconds, hours = conditions.hours]() mutable {
        if (dialog) dialog->show_rows(run, std::move(rows), seconds, hours);
      });
    } catch (const std::exception& error) {
      context.post([dialog, run, text = std::string(error.what())] {
        if (dialog) dialog->show_failure(run, QStringLiteral("模拟失败：") + q(text));
      });
    }
  });
}

// Progress posted by an earlier sweep can still arrive after a new one has begun; without this
// test the bar would jump back and forth. The share is cut, not rounded: 0.4567 sets 456.
void StrategyLabDialog::show_progress(int run, double share) {
  if (run != run_) return;
  progress_->setValue(static_cast<int>(share * kProgressSteps));
}

// The hours come from the sweep's own conditions, not from the box, so the text stays right when
// the user has since picked another duration.
void StrategyLabDialog::show_rows(int run, std::vector<lab::LabRow> rows, double seconds, double hours) {
  if (run != run_) return;
  progress_->setValue(kProgressSteps);
  status_->setText(q(fmt::format("完成：{} 组设置，每组模拟 {} 小时，用时 {:.1f} 秒。选中一行可填入策略页。", rows.size(),
                                 lab::report_number(hours, 3), seconds)));
  // The rows arrive ranked, so the first is the best. It has to be read before the rows are moved
  // into the model below.
  if (!rows.empty()) {
    const lab::LabRow& best = rows.front();
    context_.log(fmt::format("🧪 策略实验室：{} 组设置各模拟 {} 小时，最佳 {} → 净积分 {}/小时", rows.size(),
                             lab::report_number(hours, 3), settings_summary(best.settings),
                             lab::report_number(best.net_points_per_hour, 0)));
  }
  model_->refresh(std::move(rows));
  // A model reset clears the selection without emitting selectionChanged, so the button is
  // switched off here instead of relying on that connection.
  copy_button_->setEnabled(false);
  ++sweeps_shown_;
}

// Only the text changes: the bar stays where the sweep broke off and the table keeps the rows of
// the last one that finished.
void StrategyLabDialog::show_failure(int run, const QString& text) {
  if (run != run_) return;
  status_->setText(text);
}

// Reached from the button and from a double click, so it checks for a selection itself instead of
// counting on the button being disabled.
void StrategyLabDialog::copy_selected() {
  const QModelIndexList selected = table_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const lab::LabRow& row = model_->row(selected.front().row());
  // Hands over the row's whole settings; which of them go into the tab is for the callback to
  // decide.
  copy_to_tab_(row.settings);
}

}  // namespace campaign_desk::gui

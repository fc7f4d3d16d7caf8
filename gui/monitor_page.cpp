// The live monitor: the counters above the log panel.
#include "gui/monitor_page.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cstring>

#include "accounts/monitor_figures.h"
#include "gui/modern_widgets.h"

namespace campaign_desk::gui {
namespace {

// The counters' object names and colours, in caption order.
struct CounterLook {
  // Serves as the value label's object name and, for the first row, as the key that set_counter
  // looks up.
  const char* key;
  const char* color;
};
// The index ties an entry to its caption, its grid column and its slot in counters_, and
// set_counters writes by the same index. A change of order has to be made in the captions and in
// the callers' texts as well.
constexpr std::array<CounterLook, 7> kCounterLooks = {{
    {"total_accounts", COLORS.text},
    {"active_accounts", COLORS.success},
    {"running_accounts", COLORS.gold},
    {"total_cycles", COLORS.gold},
    {"total_uptime", COLORS.success},
    {"total_maker_hours", COLORS.text},
    {"total_maker_points", COLORS.accent},
}};
// The cost counters, beneath the first four.
constexpr std::array<CounterLook, kCostCellCount> kCostCounterLooks = {{
    {"total_fees", COLORS.warning},
    {"total_cost", COLORS.danger},
    {"cost_per_1000_points", COLORS.text},
    {"total_net", COLORS.success},
    {"total_day_cost", COLORS.danger},
}};

// One counter: caption over value, in grid `row` at `column` × 2.
QLabel* add_counter(ModernFrame* counters, QGridLayout* grid, int row, std::size_t column, const char* caption_text,
                    const CounterLook& look) {
  auto* counter = new ModernFrame(counters, COLORS.panel);
  auto* layout = new QVBoxLayout(counter);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* caption = make_label(counter, QString::fromUtf8(caption_text), ui_font(9), COLORS.text_secondary);
  caption->setAlignment(Qt::AlignCenter);
  auto* value = make_label(counter, QStringLiteral("0"), ui_font(15, true), look.color);
  value->setAlignment(Qt::AlignCenter);
  value->setObjectName(QString::fromLatin1(look.key));
  layout->addWidget(caption);
  layout->addWidget(value);
  // Columns 0 to 3 get 8 pixels on either side, later ones 20. Both rows use the same rule, so
  // cells in one column line up.
  const int margin = column < 4 ? 8 : 20;
  auto* cell = new QVBoxLayout;
  cell->setContentsMargins(margin, 10, margin, 10);
  cell->addWidget(counter);
  // Column 3 lands in grid column 6; the odd grid columns stay empty.
  grid->addLayout(cell, row, 2 * static_cast<int>(column));
  return value;
}

}  // namespace

// The container must already have a box layout, because both steps append a card to it. Their
// order puts the counters above the log.
MonitorPage::MonitorPage(ModernFrame* container, int log_panel_lines) {
  create_counters(container);
  create_log_panel(container, log_panel_lines);
}

void MonitorPage::create_counters(ModernFrame* container) {
  ModernFrame* counters_card = create_card(container, QStringLiteral("📊 活动总览"));
  auto* counters = new ModernFrame(counters_card, COLORS.panel);
  auto* grid = new QGridLayout(counters);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  for (std::size_t column = 0; column < kCounterLooks.size(); ++column)
    counters_[column] = add_counter(counters, grid, 0, column, kMonitorCounterCaptions[column], kCounterLooks[column]);
  for (std::size_t column = 0; column < kCostCounterLooks.size(); ++column)
    cost_counters_[column] =
        add_counter(counters, grid, 1, column, kCostCounterCaptions[column], kCostCounterLooks[column]);
  // Grid column 14 lies past the last counter, which is in column 12. It takes all the spare
  // width, so the counters stay packed to the left.
  grid->setColumnStretch(2 * static_cast<int>(kCounterLooks.size()), 1);
  add_with_margins(card_layout(counters_card), counters, QMargins(15, 15, 15, 15));
  // No stretch is given here, so spare height goes to the log card; the bottom margin of 15
  // separates the two.
  add_with_margins(static_cast<QBoxLayout*>(container->layout()), counters_card, QMargins(0, 0, 0, 15));
}

void MonitorPage::create_log_panel(ModernFrame* container, int log_panel_lines) {
  ModernFrame* log_card = create_card(container, QStringLiteral("📝 运行日志"));
  auto* log_frame = new ModernFrame(log_card, COLORS.bg);
  auto* log_layout = new QVBoxLayout(log_frame);
  log_layout->setContentsMargins(10, 10, 10, 10);
  // Twelve lines is just the preferred height; the stretches below let the panel grow with the
  // window.
  log_text_ = new LinesTextEdit(12, log_frame);
  log_text_->setObjectName(QStringLiteral("log_text"));
  log_text_->setReadOnly(true);
  // Beyond this many blocks Qt removes the oldest from the top, which bounds the panel's memory in
  // a long run.
  log_text_->setMaximumBlockCount(log_panel_lines);
  log_text_->setFont(mono_font(10));
  log_text_->setFrameShape(QFrame::NoFrame);
  log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text_->setUndoRedoEnabled(false);
  log_text_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; }").arg(kLogBackground, kLogText));
  log_layout->addWidget(log_text_);
  // The card was made without content, so this frame becomes its body directly below the title
  // bar.
  card_layout(log_card)->addWidget(log_frame, 1);
  static_cast<QBoxLayout*>(container->layout())->addWidget(log_card, 1);
}

void MonitorPage::set_counters(const std::array<std::string, 7>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) counters_[i]->setText(q(texts[i]));
}

void MonitorPage::set_cost_counters(const CostCells& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) cost_counters_[i]->setText(q(texts[i]));
  // The net is green while the points outweigh the cost, red once they do not.
  QLabel* net = cost_counters_[kNetCell];
  // The sign is read from the finished text, and rfind from position 0 tests its start alone:
  // "$-3.20" turns red, "$3.20" and "$0.00" green. A text written as "-$3.20" would count as no
  // loss, so the format and this test must change together.
  const bool losing = texts[kNetCell].rfind("$-", 0) == 0;
  QPalette colors = net->palette();
  colors.setColor(QPalette::WindowText, QColor(losing ? COLORS.danger : COLORS.success));
  net->setPalette(colors);
}

// Searches the first row's keys by their characters; an unknown key, or one of a cost counter such
// as "total_fees", changes nothing.
void MonitorPage::set_counter(const char* key, const QString& text) {
  for (std::size_t i = 0; i < kCounterLooks.size(); ++i) {
    if (std::strcmp(kCounterLooks[i].key, key) == 0) counters_[i]->setText(text);
  }
}

void MonitorPage::append_log(const QString& entries) {
  // A line break inside the text starts a new block, so an entry of several lines uses up several
  // blocks of the panel's limit.
  log_text_->appendPlainText(entries);
  // appendPlainText follows new text only if the view was already at the bottom. Setting the bar
  // to its maximum also brings back a reader who had scrolled up.
  log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
}

}  // namespace campaign_desk::gui

// The control centre: run status, start and stop all, statistics table.
#include "gui/control_page.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QTableView>

#include <fmt/format.h>

#include "accounts/egress_planning.h"
#include "accounts/session_actions.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/stop_report.h"
#include "gui/table_models.h"
#include "history/history_reader.h"

namespace campaign_desk::gui {

// Fills the container with a status card, a control card and a statistics card, then runs starts
// and stops of account sessions from them. A start or stop takes the session list on the calling
// thread, does the slow work in a background task, and posts a function that swaps the two buttons
// and rewrites the status text. start_all and restart meet in start_in_background, so both read
// settings through the same callback and end in update_start_ui. The warning computed by start_all
// waits in egress_warning_ until that posted update reads it.
ControlPage::ControlPage(const WindowContext& context, ModernFrame* container, SettingsSource settings,
                         std::function<void()> on_started, std::function<void()> open_alerts_settings)
    : context_(context),
      settings_(std::move(settings)),
      on_started_(std::move(on_started)),
      open_alerts_settings_(std::move(open_alerts_settings)) {
  create_status_card(container);
  create_control_card(container);
  create_stats_card(container);
}

void ControlPage::create_status_card(ModernFrame* container) {
  ModernFrame* status_card = create_card(container, QStringLiteral("🌟 运行状态"));
  auto* status_area = new ModernFrame(status_card, COLORS.panel);
  auto* status_layout = new QVBoxLayout(status_area);
  status_layout->setContentsMargins(0, 20, 0, 20);
  global_status_var_ = make_label(status_area, QStringLiteral("⏸️ 待机中"), ui_font(22, true), COLORS.text_secondary);
  global_status_var_->setObjectName(QStringLiteral("global_status_var"));
  global_status_var_->setAlignment(Qt::AlignCenter);
  status_layout->addWidget(global_status_var_);
  card_layout(status_card)->addWidget(status_area);
  // The cast is unchecked, so the container must already carry a box layout when the page is
  // built. Cards stack in the order the constructor creates them.
  add_with_margins(static_cast<QBoxLayout*>(container->layout()), status_card, QMargins(0, 0, 0, 15));
}

void ControlPage::create_control_card(ModernFrame* container) {
  ModernFrame* control_card = create_card(container, QStringLiteral("🎛️ 全局控制"));
  auto* button_frame = new ModernFrame(control_card, COLORS.panel);
  auto* button_row = new QHBoxLayout(button_frame);
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->setSpacing(0);
  start_all_btn_ = new ModernButton(button_frame, QStringLiteral("🚀 启动所有账户"), [this] { start_all(); },
                                    COLORS.success);
  stop_all_btn_ = new ModernButton(button_frame, QStringLiteral("⏹️ 停止所有账户"), [this] { stop_all(); },
                                   COLORS.danger);
  start_all_btn_->setObjectName(QStringLiteral("start_all_btn"));
  stop_all_btn_->setObjectName(QStringLiteral("stop_all_btn"));
  // Stop begins disabled because nothing has been started; from then on update_start_ui and
  // update_stop_ui keep exactly one of the two buttons enabled.
  stop_all_btn_->setEnabled(false);
  for (ModernButton* button : {start_all_btn_, stop_all_btn_}) {
    button->setFont(ui_font(12, true));
    // The width is measured with the button's own font, so setFont has to come first. If "0" is 9
    // pixels wide, the minimum is 180 pixels.
    button->setMinimumWidth(QFontMetrics(button->font()).horizontalAdvance(QLatin1Char('0')) * 20);
    add_with_margins(button_row, button, QMargins(10, 12, 10, 12));
  }
  // The stretch takes the spare width, which keeps start and stop at the left and pushes the
  // optional alerts button to the right edge.
  button_row->addStretch();
  // An empty std::function tests false, so a caller that passes no callback gets no button.
  if (open_alerts_settings_) {
    auto* alerts_btn = new ModernButton(button_frame, QStringLiteral("🔔 提醒设置"), open_alerts_settings_, COLORS.accent);
    alerts_btn->setObjectName(QStringLiteral("alerts_settings_btn"));
    alerts_btn->setFont(ui_font(11));
    add_with_margins(button_row, alerts_btn, QMargins(10, 12, 10, 12));
  }
  add_with_margins(card_layout(control_card), button_frame, QMargins(15, 15, 15, 15));
  add_with_margins(static_cast<QBoxLayout*>(container->layout()), control_card, QMargins(0, 0, 0, 15));
}

void ControlPage::create_stats_card(ModernFrame* container) {
  stats_model_ = new StatsTableModel;
  stats_tree_ = add_table_card(container, QStringLiteral("📊 账户统计"), stats_model_, 7, QStringLiteral("stats_tree"));
}

// The checks run from cheap to costly: no sessions ends in a message box, unreadable settings end
// silently here, and the egress plan is worked out after both pass.
void ControlPage::start_all() {
  const auto sessions = context_.account_manager->get_all_sessions();
  if (sessions.empty()) {
    show_warning(context_.root, QStringLiteral("提示"), QStringLiteral("请先登录账户"));
    return;
  }
  const std::optional<GrinderSettings> settings = settings_("start_all");
  if (!settings) return;
  context_.log(fmt::format("📋 找到 {} 个会话", sessions.size()));
  // The budgets pointer may be null; then no plan is logged and the start goes ahead without one.
  if (const auto budgets = context_.account_manager->request_budgets()) {
    std::vector<AccountInfo> accounts;
    for (const auto& session : sessions) accounts.push_back(session.account);
    // The warning comes from the second plan line, cut at its first full-width colon: "A：b" gives
    // "A", and a line with no such colon is kept whole. A plan of one line clears the warning.
    const auto plan_lines = egress_plan_lines(plan_egresses(accounts, budgets->limits()), budgets->limits());
    for (const auto& line : plan_lines) context_.log(line);
    // The run status says it too while some egress is over its budget.
    egress_warning_ = plan_lines.size() > 1
                          ? QString::fromStdString(plan_lines[1]).section(QStringLiteral("："), 0, 0)
                          : QString();
  }
  start_in_background(sessions, *settings);
  context_.log(fmt::format("🔄 后台启动 {} 个账户，请稍候...", sessions.size()));
}

void ControlPage::restart(const std::vector<SessionRecord>& sessions) {
  if (sessions.empty()) return;
  // Read as a start reads them, so an unreadable field is marked the same way.
  const std::optional<GrinderSettings> settings = settings_("start_all");
  // Runs without a user at the window, so the failure goes to the log instead of a box, with the
  // number of accounts left stopped.
  if (!settings) {
    context_.log(fmt::format("⚠️ 策略设置有无法读取的项，{} 个账户未能自动重启", sessions.size()));
    return;
  }
  start_in_background(sessions, *settings);
}

void ControlPage::start_in_background(const std::vector<SessionRecord>& sessions, const GrinderSettings& settings) {
  // day_costs() is evaluated here, on the calling thread, and the task owns copies of the
  // sessions, settings and context, so later changes to the caller's list cannot reach it.
  context_.run_in_background([this, context = context_, sessions, settings, day_costs = day_costs()] {
    const int started = start_sessions(sessions, settings, context.user_log(), context.events, day_costs);
    // When nothing started, no update is posted, so the start button stays enabled for another
    // try.
    if (started > 0) context.post([this, started] { update_start_ui(started); });
  });
}

DayCostReader ControlPage::day_costs() const { return day_cost_reader(context_.options.history_file); }

void ControlPage::stop_all() { stop_all(QString()); }

void ControlPage::stop_all(const QString& reason) {
  const auto sessions = context_.account_manager->get_all_sessions();
  // The reporter is built before the task begins. Inside the task the button update is posted
  // ahead of the report, so the window need not wait for the report to finish.
  context_.run_in_background([this, context = context_, sessions, reason, report = make_stop_reporter(context_)] {
    const int stopped = stop_sessions(sessions, context.user_log());
    // Posted for a count of zero too, unlike a start, so a stop that found nothing running still
    // puts the buttons back.
    context.post([this, stopped, reason] { update_stop_ui(stopped, reason); });
    report(sessions);
  });
  context_.log(fmt::format("🔄 后台停止 {} 个账户，请稍候...", sessions.size()));
}

void ControlPage::update_start_ui(int count) {
  start_all_btn_->setEnabled(false);
  stop_all_btn_->setEnabled(true);
  QString status = QStringLiteral("▶️ ") + running_accounts_text(count);
  if (!egress_warning_.isEmpty()) status += QStringLiteral(" | ") + egress_warning_;
  set_global_status(status);
  context_.set_status(QStringLiteral("🚀 %1 个账户已启动").arg(count));
  // Called last, so the callback finds the buttons and both status texts already changed.
  on_started_();
}

void ControlPage::update_stop_ui(int count, const QString& reason) {
  start_all_btn_->setEnabled(true);
  stop_all_btn_->setEnabled(false);
  set_global_status(QStringLiteral("⏸️ 已停止"));
  // A given reason replaces the count: 3 with no reason shows the stopped count, while 3 with a
  // reason shows the reason's text alone.
  context_.set_status(reason.isEmpty() ? QStringLiteral("⏹️ %1 个账户已停止").arg(count) : reason);
}

QString running_accounts_text(int count) { return QStringLiteral("%1 个账户运行中").arg(count); }

void ControlPage::set_global_status(const QString& text) { global_status_var_->setText(text); }

}  // namespace campaign_desk::gui

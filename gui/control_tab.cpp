// The control centre (start and stop all, run status, statistics table) and
// the live monitor (seven counters above the log panel).
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "accounts/monitor_figures.h"
#include "accounts/session_actions.h"
#include "accounts/session_renewal.h"
#include "accounts/stop_check.h"
#include "common/diag_log.h"
#include "common/exception_text.h"
#include "gui/dual_campaign_gui.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/table_models.h"

namespace campaign_desk::gui {
namespace {

// Builds the control and monitor tabs and keeps their figures current. Starting and stopping take
// a session list on the calling thread, work in background_, and post their results back to the
// widgets. read_active_stats joins accounts to their sessions' grinders, and feeds both the
// repeating tick and the immediate points refresh. Those two share cached_total_points_ and
// last_total_points_update_, so an immediate refresh also postpones the tick's next points total.
// Both tabs must be built before the tick runs, since it writes to their table model, counters and
// status label.
double wall_clock_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every account in store order, and the statistics of the logged-in ones
// with a grinder.
struct ActiveStats {
  // Holds inactive accounts as well, because the total counter and the account table cover the
  // whole store.
  std::vector<AccountInfo> accounts;
  // Counts accounts flagged active even when they have no grinder, so it can exceed rows.size().
  std::size_t active_accounts = 0;
  std::vector<StatsRowInput> rows;
  std::vector<std::shared_ptr<DualCampaignGrinder>> grinders;  // of `rows`, in order
  std::set<std::string> sign_in_failing;  // wallets whose sign-in renewal failed
};

// Joins two lists by wallet address: accounts give the order and the names, sessions give the
// grinders. Example: five accounts, four of them active and one of those without a grinder, give
// active_accounts 4 and three rows.
ActiveStats read_active_stats(const AccountManager& manager) {
  ActiveStats active;
  active.accounts = manager.get_all_accounts();
  const auto sessions = manager.get_all_sessions();
  std::unordered_map<std::string, std::shared_ptr<DualCampaignGrinder>> grinders;
  // emplace keeps the first entry, so if two sessions had the same wallet the earlier one would
  // supply the statistics.
  for (const auto& session : sessions) grinders.emplace(session.wallet_address, session.dual_grinder);
  active.sign_in_failing = wallets_with_failing_sign_in(sessions);
  for (const auto& account : active.accounts) {
    if (!account.is_active) continue;
    ++active.active_accounts;
    const auto it = grinders.find(account.wallet_address);
    // The lists come from separate calls, so an active account may have no session, and a session
    // may hold a null grinder. Either way it gets no row but has already been counted.
    if (it == grinders.end() || !it->second) continue;
    active.rows.push_back(StatsRowInput{account.wallet_address, account.name, it->second->get_stats(),
                                        active.sign_in_failing.count(account.wallet_address) > 0});
    // Pushed right after its row so the same index fits both vectors. The shared pointer keeps the
    // grinder alive for callers that read it again after the session has gone.
    active.grinders.push_back(it->second);
  }
  return active;
}

}  // namespace

void DualCampaignGUI::create_control_tab() {
  ModernFrame* container = add_tab(QStringLiteral("🎮 控制中心"));
  // add_tab hands back a container that owns a box layout, which is what makes this unchecked cast
  // valid.
  auto* tab = static_cast<QBoxLayout*>(container->layout());

  ModernFrame* status_card = create_card(container, QStringLiteral("🌟 运行状态"));
  auto* status_area = new ModernFrame(status_card, COLORS.panel);
  auto* status_layout = new QVBoxLayout(status_area);
  status_layout->setContentsMargins(0, 20, 0, 20);
  global_status_var_ = make_label(status_area, QStringLiteral("⏸️ 待机中"), ui_font(22, true), COLORS.text_secondary);
  global_status_var_->setObjectName(QStringLiteral("global_status_var"));
  global_status_var_->setAlignment(Qt::AlignCenter);
  status_layout->addWidget(global_status_var_);
  card_layout(status_card)->addWidget(status_area);
  add_with_margins(tab, status_card, QMargins(0, 0, 0, 15));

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
  // There is nothing to stop at first; _update_start_ui enables this button and _update_stop_ui
  // disables it again.
  stop_all_btn_->setEnabled(false);
  for (ModernButton* button : {start_all_btn_, stop_all_btn_}) {
    button->setFont(ui_font(12, true));
    // Measured after setFont, because the metrics depend on the button's current font; both
    // buttons get the same minimum of twenty "0" widths.
    button->setMinimumWidth(QFontMetrics(button->font()).horizontalAdvance(QLatin1Char('0')) * 20);
    add_with_margins(button_row, button, QMargins(10, 12, 10, 12));
  }
  button_row->addStretch();
  add_with_margins(card_layout(control_card), button_frame, QMargins(15, 15, 15, 15));
  add_with_margins(tab, control_card, QMargins(0, 0, 0, 15));

  ModernFrame* stats_card = create_card(container, QStringLiteral("📊 账户统计"));
  auto* table_frame = new ModernFrame(stats_card, COLORS.panel);
  auto* table_layout = new QVBoxLayout(table_frame);
  table_layout->setContentsMargins(10, 10, 10, 10);
  stats_model_ = new StatsTableModel(this);
  stats_tree_ = new TextTableView(stats_model_, 7, table_frame);
  stats_tree_->setObjectName(QStringLiteral("stats_tree"));
  table_layout->addWidget(stats_tree_);
  card_layout(stats_card)->addWidget(table_frame, 1);
  // The stretch factor of 1 gives spare height to the statistics card, while the cards above keep
  // their natural height.
  tab->addWidget(stats_card, 1);
}

void DualCampaignGUI::create_monitor_tab() {
  ModernFrame* container = add_tab(QStringLiteral("📈 实时监控"));
  auto* tab = static_cast<QBoxLayout*>(container->layout());

  ModernFrame* counters_card = create_card(container, QStringLiteral("📊 活动总览"));
  auto* counters = new ModernFrame(counters_card, COLORS.panel);
  auto* grid = new QGridLayout(counters);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  // Each key serves twice, as the value label's object name and as its entry in overview_vars_.
  // set_counter looks labels up by these strings, so a renamed key has to change at its callers
  // too.
  const struct {
    const char* caption;
    const char* key;
    const char* color;
  } items[] = {
      {"总账户", "total_accounts", COLORS.text},       {"活跃账户", "active_accounts", COLORS.success},
      {"运行中", "running_accounts", COLORS.gold},     {"总轮数", "total_cycles", COLORS.gold},
      {"总在线时长", "total_uptime", COLORS.success},  {"总 Maker Hours", "total_maker_hours", COLORS.text},
      {"总积分", "total_maker_points", COLORS.accent},
  };
  int column = 0;
  for (const auto& item : items) {
    auto* counter = new ModernFrame(counters, COLORS.panel);
    auto* layout = new QVBoxLayout(counter);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* caption = make_label(counter, QString::fromUtf8(item.caption), ui_font(9), COLORS.text_secondary);
    caption->setAlignment(Qt::AlignCenter);
    auto* value = make_label(counter, QStringLiteral("0"), ui_font(15, true), item.color);
    value->setAlignment(Qt::AlignCenter);
    value->setObjectName(QString::fromLatin1(item.key));
    layout->addWidget(caption);
    layout->addWidget(value);
    overview_vars_[item.key] = value;
    // Columns 0 to 3 get side margins of 8 pixels and columns 4 to 6 get 20.
    const int margin = column < 4 ? 8 : 20;
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(margin, 10, margin, 10);
    cell->addWidget(counter);
    // Counters sit in even grid columns, so the seven land in 0, 2, 4 and on to 12, with empty
    // columns between them.
    grid->addLayout(cell, 0, 2 * column);
    ++column;
  }
  // After the loop column is 7, so the stretch goes to empty column 14 and the counters stay
  // packed to the left.
  grid->setColumnStretch(2 * column, 1);
  add_with_margins(card_layout(counters_card), counters, QMargins(15, 15, 15, 15));
  add_with_margins(tab, counters_card, QMargins(0, 0, 0, 15));

  ModernFrame* log_card = create_card(container, QStringLiteral("📝 运行日志"));
  auto* log_frame = new ModernFrame(log_card, COLORS.bg);
  auto* log_layout = new QVBoxLayout(log_frame);
  log_layout->setContentsMargins(10, 10, 10, 10);
  log_text_ = new LinesTextEdit(12, log_frame);
  log_text_->setObjectName(QStringLiteral("log_text"));
  log_text_->setReadOnly(true);
  // Past this many blocks the text edit drops its oldest ones, which bounds the panel's memory on
  // a long run.
  log_text_->setMaximumBlockCount(options_.log_panel_lines);
  log_text_->setFont(mono_font(10));
  log_text_->setFrameShape(QFrame::NoFrame);
  log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The panel is read-only, so an undo history would serve nobody while it grew with each appended
  // entry.
  log_text_->setUndoRedoEnabled(false);
  log_text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; }")
                               .arg(kLogBackground, kLogText));
  log_layout->addWidget(log_text_);
  card_layout(log_card)->addWidget(log_frame, 1);
  tab->addWidget(log_card, 1);

  // A single message is wrapped in a one-element list so that it takes the same path as a queued
  // batch.
  log_sink_->set_writer([this](const std::string& message) { write_log_entries({message}); });
}

void DualCampaignGUI::start_all() {
  const auto sessions = account_manager_->get_all_sessions();
  if (sessions.empty()) {
    show_warning(root_, QStringLiteral("提示"), QStringLiteral("请先登录账户"));
    return;
  }
  // An empty result means the settings could not be read; the start ends here before anything is
  // logged or queued.
  const std::optional<Json> settings = global_settings_for("start_all");
  if (!settings) return;
  log(fmt::format("📋 找到 {} 个会话", sessions.size()));
  // The task owns copies of the session list, settings, logger and poster. Widgets are reached
  // solely through the posted function, since Qt widgets belong to the window's thread.
  background_.run([this, poster = poster_, log = user_log(), sessions, settings = *settings] {
    const int started = start_sessions(sessions, settings, log);
    // With zero started the buttons are left alone, so the user can press start again.
    if (started > 0) poster->post([this, started] { _update_start_ui(started); });
  });
  log(fmt::format("🔄 后台启动 {} 个账户，请稍候...", sessions.size()));
}

void DualCampaignGUI::stop_all() {
  const auto sessions = account_manager_->get_all_sessions();
  // stop_reporter() runs here, on the calling thread, so the wait time is read from the options
  // before the task begins.
  background_.run([this, poster = poster_, log = user_log(), sessions, report = stop_reporter()] {
    const int stopped = stop_sessions(sessions, log);
    // Posted before the report, which may wait for sessions to finish; the start button comes back
    // without that delay.
    poster->post([this, stopped] { _update_stop_ui(stopped); });
    report(sessions);
  });
  log(fmt::format("🔄 后台停止 {} 个账户，请稍候...", sessions.size()));
}

// Returns a function meant for a background thread: it waits there, logs from there, and touches
// the window through a posted call. The wait is captured by value, so the returned function does
// not read options_ itself.
DualCampaignGUI::StopReporter DualCampaignGUI::stop_reporter() {
  return [this, poster = poster_, log = user_log(),
          wait = std::chrono::seconds(options_.stop_wait_seconds)](const std::vector<SessionRecord>& sessions) {
    if (sessions.empty()) return;
    const StopOutcome outcome = finish_stop(sessions, wait, log);
    for (const auto& name : outcome.unfinished)
      log(fmt::format("[{}] ⚠️ 未能在 {} 秒内停止，可能仍有挂单，请检查交易所", name, wait.count()));
    // A clean outcome shows no box. Otherwise the outcome is copied into the posted function,
    // because the local one is gone by the time that runs.
    if (!outcome.clean()) poster->post([this, outcome] { show_left_behind(outcome); });
  };
}

// Lists two groups under one heading: accounts with orders or positions left, then accounts that
// did not stop in time. Must run on the window's thread, as it opens a message box.
void DualCampaignGUI::show_left_behind(const StopOutcome& outcome) {
  QString text = QStringLiteral("⚠️ 以下账户停止后交易所上可能仍有挂单或持仓，请检查交易所：\n");
  for (const auto& account : outcome.left_behind) text += QStringLiteral("\n") + q(left_behind_line(account));
  for (const auto& name : outcome.unfinished)
    text += QStringLiteral("\n") + q(fmt::format("{}：未能在 {} 秒内停止", name, options_.stop_wait_seconds));
  show_warning(root_, QStringLiteral("提示"), text);
}

void DualCampaignGUI::_update_start_ui(int count) {
  start_all_btn_->setEnabled(false);
  stop_all_btn_->setEnabled(true);
  set_global_status(QStringLiteral("▶️ %1 个账户运行中").arg(count));
  set_status(QStringLiteral("🚀 %1 个账户已启动").arg(count));
  // Recomputes the totals now, so the counters need not wait for the next points interval.
  _update_total_points_immediate();
}

void DualCampaignGUI::_update_stop_ui(int count) {
  start_all_btn_->setEnabled(true);
  stop_all_btn_->setEnabled(false);
  set_global_status(QStringLiteral("⏸️ 已停止"));
  set_status(QStringLiteral("⏹️ %1 个账户已停止").arg(count));
}

void DualCampaignGUI::_update_total_points_immediate() {
  try {
    // Rebuilt from zero on each call, so accounts that were logged out or deactivated drop out of
    // the total.
    cached_total_points_ = 0;
    double hours = 0;
    const ActiveStats active = read_active_stats(*account_manager_);
    for (const auto& row : active.rows) {
      cached_total_points_ += maker_points_value(row.stats.maker_points);
      hours += row.stats.maker_hours;
    }
    set_counter("total_maker_points", points_text());
    set_counter("total_maker_hours", q(fmt::format("{:.2f}", hours)));
    // Restarts the interval that the tick tests. With an interval of 60 seconds, a refresh at
    // second 1000 makes the tick's next points total due at 1060.
    last_total_points_update_ = wall_clock_now();
    log(fmt::format("📊 总积分: {} | Maker Hours: {:.2f}", points_text().toStdString(), hours));
  } catch (const std::exception& error) {
    // The error goes to the diagnostic log and stops here; the figures are secondary, and the
    // start that led to this call has already updated the buttons.
    diag::logger("dual_campaign_gui")->error("更新总积分失败: {}\n{}", error.what(),
                                             failure_trace("_update_total_points_immediate", error));
  }
}

// One tick: takes a snapshot, refreshes both tables, sums the counters, then arms the timer again.
// Points are summed and logged at a longer interval than the rest, which changes on every tick.
void DualCampaignGUI::update_stats_timer() {
  try {
    const ActiveStats active = read_active_stats(*account_manager_);
    set_counter("total_accounts", QString::number(active.accounts.size()));
    set_counter("active_accounts", QString::number(active.active_accounts));
    stats_model_->refresh(active.rows);
    account_model_->refresh_states(active.accounts, active.sign_in_failing);

    const double now = wall_clock_now();
    // Zero stands for "no total yet", so the first tick computes the points at once. Later ones
    // wait until the full interval has passed.
    const bool points_due =
        last_total_points_update_ == 0 || now - last_total_points_update_ >= total_points_update_interval_;
    if (points_due) last_total_points_update_ = now;

    double uptime = 0;
    double hours = 0;
    std::int64_t cycles = 0;
    int running = 0;
    for (const auto& row : active.rows) {
      // Uptime is added across accounts, not taken as elapsed time: two accounts at 30 minutes
      // each show 60.0.
      uptime += row.stats.uptime_minutes;
      cycles += row.stats.total_cycles;
      hours += row.stats.maker_hours;
      if (row.stats.running) ++running;
    }
    if (points_due) {
      cached_total_points_ = 0;
      // Reads the statistics again from each grinder, so the points can be slightly newer than the
      // hours and cycles, which come from the snapshot's rows.
      for (const auto& grinder : active.grinders) cached_total_points_ += maker_points_value(grinder->get_stats().maker_points);
    }
    set_counter("running_accounts", QString::number(running));
    set_counter("total_uptime", q(fmt::format("{:.1f} 分钟", uptime)));
    set_counter("total_cycles", QString::number(cycles));
    set_counter("total_maker_hours", q(fmt::format("{:.2f}", hours)));
    // Written on every tick, but between due ticks it repeats the cached total.
    set_counter("total_maker_points", points_text());
    if (points_due) log("📊 总积分更新: " + points_text().toStdString());
    // With nothing running the text is left as it is, so a standby or stopped message is not
    // overwritten.
    if (running > 0) set_global_status(QStringLiteral("▶️ %1 个账户运行中").arg(running));
  } catch (const std::exception&) {
    // A failed refresh is silent; the next one runs a second later.
  }
  // Placed after the catch so that a failed tick still arms the next one; inside the try, one
  // exception would end the updates for good.
  stats_timer_->start(1000);
}

void DualCampaignGUI::set_global_status(const QString& text) { global_status_var_->setText(text); }

// at() throws for an unknown key instead of adding a null label. Both callers are inside try
// blocks, so a mistyped key abandons the rest of that update.
void DualCampaignGUI::set_counter(const char* key, const QString& text) { overview_vars_.at(key)->setText(text); }

QString DualCampaignGUI::points_text() const {
  // The cached figure is divided by a million for display, so 2,500,000 is shown as 2.50.
  return q(fmt::format("{:.2f}分", cached_total_points_ / 1000000));
}

}  // namespace campaign_desk::gui

// The window shell: start-up, header, notebook of pages, status bar with
// clock, and the user log (pump and daily files); the actions hand over to
// the pages.
#include "gui/dual_campaign_gui.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <fmt/format.h>

#include "alerts/alert_choices.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "gui/accounts_page.h"
#include "gui/charts_page.h"
#include "gui/control_page.h"
#include "gui/fleet_watch.h"
#include "gui/live_figures.h"
#include "gui/modern_widgets.h"
#include "gui/monitor_page.h"
#include "gui/overview_page.h"
#include "gui/strategy_page.h"
#include "gui/theme.h"
#include "gui/tray_notifier.h"
#include "gui/webhook_dialog.h"
#include "gui/window_webhook.h"

namespace campaign_desk::gui {
namespace {

// Assembles the main window and keeps it running: header, tabs, status bar, clock, log pump and
// statistics tick. The constructor fills a shared context, builds the pages, and then makes the
// first call of each timer handler, which from then on arms its own timer again. Pages receive
// that context and talk to each other through callbacks or references given at creation, so the
// creation order matters. Log messages go from the sink through write_log_entries to the day's
// file and the monitor panel. User actions are passed on to the page that owns them.
QString local_time_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // "HH:MM:SS" needs nine bytes with its terminator, so 16 is enough; a longer format would need a
  // larger buffer, as strftime does not write a usable result when it runs out of room.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return QString::fromLatin1(text);
}

// The handler must call start() again to keep going. That way the next run is counted from the end
// of the last one, and slow work cannot pile up timeouts. Because gui is the receiver, Qt drops
// the connection when it is destroyed.
QTimer* one_shot_timer(QObject* owner, void (DualCampaignGUI::*work)(), DualCampaignGUI* gui) {
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, gui, work);
  return timer;
}

}  // namespace

void apply_application_look() {
  // Fusion is drawn by Qt itself instead of the platform, so the style sheets and colours used by
  // the pages meet the same base style everywhere.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  install_font_fallbacks();
  QApplication::setFont(ui_font(10));
}

// The log file and the event subscription are initialised from context_, so context_ must stay
// declared before them. A null event hub is replaced by a new one. Logs go beside the account
// store: a store at data/accounts.json puts them in data/logs.
DualCampaignGUI::DualCampaignGUI(QWidget* root, std::shared_ptr<AccountManager> account_manager, GuiOptions options,
                                 std::shared_ptr<EventHub> events)
    : context_{root,
               std::move(account_manager),
               options,
               LogSink::create(),
               events ? std::move(events) : std::make_shared<EventHub>(),
               std::make_shared<UiPoster>(this),
               &background_,
               [this](const QString& text) { set_status(text); }},
      log_file_(
          context_.account_manager->storage_file().parent_path() / "logs", {}, {},
          [this](const std::filesystem::path& failed) {
            // Runs when the log file reports a failure, which can be before the tray and webhook
            // exist; tell_run_alert defers the work and checks for both.
            tell_run_alert(alerts::log_file_failing_alert(failed.string(), std::chrono::system_clock::now()));
          },
          [this](const std::filesystem::path& recovered) {
            tell_run_alert(alerts::log_file_recovered_alert(recovered.string(), std::chrono::system_clock::now()));
          }),
      log_panel_events_(context_.events->subscribe(user_log_receiver(context_.user_log()))) {
  QString title = QStringLiteral("🎯 StandX QuorlinV6");
  if (options.sandbox) title += QStringLiteral(" — 🧪 沙盒模式：本地模拟交易所，不使用真实资金");
  root->setWindowTitle(title);
  root->setFixedSize(1150, 835);

  // Done before the widgets are made, so the account list is first filled with the reset states.
  reset_all_account_status();
  setup_window();
  create_widgets();
  update_account_list();

  // Both timers must exist before the two calls below, since each handler ends by starting its own
  // timer.
  stats_timer_ = one_shot_timer(this, &DualCampaignGUI::update_stats_timer, this);
  log_timer_ = one_shot_timer(this, &DualCampaignGUI::process_log_queue, this);
  update_stats_timer();
  process_log_queue();

  log("🎯 QuorlinV6 已启动（网络熔断保护已启用）");
  log("💡 同时参与 Maker Points 和 Uptime Campaign");
  log("📋 请先在「账户管理」中添加账户");
}

// Background tasks hold copies of the context and can keep the poster alive after the window has
// gone, so it is closed explicitly instead of being left to its last owner.
DualCampaignGUI::~DualCampaignGUI() {
  context_.poster->close();
  context_.log_sink->close();
}

void DualCampaignGUI::reset_all_account_status() {
  try {
    const std::size_t count = context_.account_manager->reset_all_account_status();
    print_line(fmt::format("✅ 已重置 {} 个账户的登录状态", count));
  } catch (const std::exception& error) {
    // Printed to the console because the log panel has not been built yet. Start-up continues, so
    // a store that cannot be reset does not keep the window from opening.
    print_line(fmt::format("⚠️ 重置账户状态失败: {}", error.what()));
  }
}

void DualCampaignGUI::setup_window() {
  // A plain widget may leave its background unpainted; with this set, the palette's Window colour
  // changed below fills it.
  context_.root->setAutoFillBackground(true);
  QPalette colors = context_.root->palette();
  colors.setColor(QPalette::Window, QColor(COLORS.bg));
  context_.root->setPalette(colors);
}

void DualCampaignGUI::create_widgets() {
  QWidget* root = context_.root;
  // Installs the layout on root first, because create_header and create_status_bar fetch it
  // through parent->layout() without a check.
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  create_header(root);
  // add_tab adds to notebook_, so this has to be set before the first page is made. Tabs then
  // appear in creation order.
  notebook_ = create_styled_notebook(root);
  add_with_margins(layout, notebook_, QMargins(10, 5, 10, 5), 1);
  create_overview_tab();
  accounts_page_ = std::make_unique<AccountsPage>(context_, add_tab(QStringLiteral("👥 账户管理")));
  strategy_page_ = std::make_unique<StrategyPage>(context_, add_tab(QStringLiteral("⚙️ 策略配置")));
  // The settings callback follows strategy_page_ when it is called, not now; the page is created
  // above, so it is there for any start. The points callback needs live_figures_, which is made
  // further down, so it must not be called during this construction.
  control_page_ = std::make_unique<ControlPage>(
      context_, add_tab(QStringLiteral("🎮 控制中心")),
      [this](const char* action) { return strategy_page_->global_settings_for(action); },
      [this] { _update_total_points_immediate(); }, [this] { open_alerts_settings(); });
  monitor_page_ = std::make_unique<MonitorPage>(add_tab(QStringLiteral("📈 实时监控")), context_.options.log_panel_lines);
  charts_page_ = std::make_unique<ChartsPage>(context_, add_tab(QStringLiteral("📉 收益曲线")),
                                              context_.options.history_file,
                                              [this] { return strategy_page_->usd_per_1000_points(); });
  // The charts page has just been added as the sixth tab, so its index is 5. A tab added between
  // that page and this line would make the number point at the wrong one.
  const int charts_tab = notebook_->count() - 1;
  // Reads the history when the user switches to the charts. Connecting after the tabs are in place
  // avoids a call from the change of current tab that the first addTab causes.
  QObject::connect(notebook_, &QTabWidget::currentChanged, root, [this, charts_tab](int tab) {
    if (tab == charts_tab) charts_page_->refresh();
  });
  // Set once monitor_page_ exists, because write_log_entries appends to it without a null check.
  context_.log_sink->set_writer([this](const std::string& message) { write_log_entries({message}); });
  // Takes four pages by reference, so they must be created first and outlive it.
  live_figures_ =
      std::make_unique<LiveFigures>(context_, *accounts_page_, *control_page_, *monitor_page_, *strategy_page_);
  fleet_watch_ = std::make_unique<FleetWatch>(context_, *control_page_);
  // The status label is created here, so nothing earlier in this method may call set_status, which
  // uses the label unchecked.
  create_status_bar(root);
  TrayNotifierSettings tray_settings;
  // The saved alert choices are read once and given to both the tray and the webhook, so the two
  // start out in agreement.
  tray_settings.choices = alerts::alert_choices_of(context_.account_manager->alert_choices());
  // The tray gets stop_all as a callback. The clock can be supplied through the options; otherwise
  // the system clock is used, here and for the webhook.
  tray_ = std::make_unique<TrayNotifier>(
      context_, [this] { stop_all(); }, tray_settings,
      context_.options.alerts_clock ? context_.options.alerts_clock : system_clock());
  webhook_ = std::make_unique<WindowWebhook>(context_, context_.options.exchange,
                                             context_.options.alerts_clock ? context_.options.alerts_clock
                                                                           : system_clock());
  try {
    webhook_->apply(context_.account_manager->webhook_setting(), tray_settings.choices);
  } catch (const ProtectedValueError& error) {
    // A saved address that cannot be opened costs this run its webhook alerts, not its start.
    // Other exception types are not caught here and end the construction.
    log(fmt::format("⚠️ 已保存的提醒地址打不开，本次不发送提醒：{}", error.what()));
  }
}

void DualCampaignGUI::finish_webhook() { webhook_->apply(std::nullopt); }

void DualCampaignGUI::tell_run_alert(alerts::Alert alert) {
  // The day files' reporters run inside the log pump's writes: told after them.
  context_.post([this, alert = std::move(alert)]() mutable {
    // The webhook is told first because the next line moves the alert away. Both pointers are
    // tested since an alert may be posted before create_widgets has made them.
    if (webhook_) webhook_->tell(alert);
    if (tray_) tray_->report(std::move(alert));
  });
}

// The callback converts the kept choices once and gives the same result to the tray and the
// webhook, so a change in the dialog applies to both without a restart.
void DualCampaignGUI::open_alerts_settings() {
  WebhookDialog::open(context_, [this](const std::optional<WebhookSetting>& setting, const AlertChoiceSetting& kept) {
    const alerts::AlertChoices choices = alerts::alert_choices_of(kept);
    tray_->set_choices(choices);
    webhook_->apply(setting, choices);
  });
}

void DualCampaignGUI::create_header(QWidget* parent) {
  auto* header = new ModernFrame(parent, COLORS.accent);
  header->setObjectName(QStringLiteral("header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(20, 15, 20, 15);

  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  left->addWidget(make_label(header, QStringLiteral("🎯 StandX Quorlin"), ui_font(20, true), COLORS.gold));
  left->addWidget(make_label(header, QStringLiteral("Maker Points (100%) + Uptime Campaign (1.0x)"), ui_font(11),
                             COLORS.success));
  row->addLayout(left);
  row->addStretch();

  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  right->addWidget(make_label(header, QStringLiteral("🏆 每月 500 万代币池"), ui_font(12, true), COLORS.gold), 0,
                   Qt::AlignRight);
  right->addWidget(make_label(header, QStringLiteral("⏱️  目标：70%+ 在线 | ≤10 bps | 双边挂单"), ui_font(10),
                              COLORS.text_secondary),
                   0, Qt::AlignRight);
  row->addLayout(right);

  add_with_margins(static_cast<QBoxLayout*>(parent->layout()), header, QMargins(15, 15, 15, 5));
}

QTabWidget* DualCampaignGUI::create_styled_notebook(QWidget* parent) {
  auto* notebook = new QTabWidget(parent);
  notebook->setObjectName(QStringLiteral("notebook"));
  notebook->setDocumentMode(true);
  notebook->tabBar()->setFont(ui_font(11, true));
  notebook->tabBar()->setDrawBase(false);
  notebook->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; background-color: %1; }"
                                         "QTabBar::tab { background-color: %2; color: %3; padding: 15px 30px;"
                                         " border: none; margin-right: 2px; }"
                                         "QTabBar::tab:selected { background-color: %4; color: white; }")
                              .arg(COLORS.bg, COLORS.panel, COLORS.text, COLORS.accent));
  return notebook;
}

// Nests two frames: the outer page supplies the 10 pixel border and the inner one has a layout
// with no margins. The inner one is returned, and pages rely on its box layout when they cast
// container->layout().
ModernFrame* DualCampaignGUI::add_tab(const QString& title) {
  auto* page = new ModernFrame(notebook_, COLORS.bg);
  auto* page_layout = new QVBoxLayout(page);
  page_layout->setContentsMargins(10, 10, 10, 10);
  auto* container = new ModernFrame(page, COLORS.panel);
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  container_layout->setSpacing(0);
  page_layout->addWidget(container);
  notebook_->addTab(page, QStringLiteral("  %1  ").arg(title));
  return container;
}

void DualCampaignGUI::create_overview_tab() {
  overview_page_ = std::make_unique<OverviewPage>(add_tab(QStringLiteral("📊 活动总览")));
}

void DualCampaignGUI::create_status_bar(QWidget* parent) {
  auto* bar = new ModernFrame(parent, COLORS.accent);
  bar->setObjectName(QStringLiteral("status_bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);

  status_var_ = make_label(bar, QStringLiteral("就绪"), ui_font(9), COLORS.text_secondary);
  status_var_->setObjectName(QStringLiteral("status_var"));
  status_var_->setContentsMargins(20, 10, 20, 10);
  // The stretch factor gives spare width to the status text, which holds the sandbox notice and
  // the clock at the right.
  row->addWidget(status_var_, 1);

  if (context_.options.sandbox) {
    auto* notice = make_label(bar, QStringLiteral("🧪 沙盒模式：本地模拟交易所，不使用真实资金"), ui_font(9, true),
                              "white");
    notice->setObjectName(QStringLiteral("sandbox_notice"));
    notice->setContentsMargins(20, 10, 20, 10);
    row->addWidget(notice);
  }

  // A monospaced font keeps the clock the same width from second to second, so its neighbours do
  // not shift.
  time_var_ = make_label(bar, QString(), mono_font(10), COLORS.gold);
  time_var_->setObjectName(QStringLiteral("time_var"));
  time_var_->setContentsMargins(20, 0, 20, 0);
  row->addWidget(time_var_);
  static_cast<QBoxLayout*>(parent->layout())->addWidget(bar);

  // Created before update_time runs, because that method sets the text and then starts this timer.
  clock_timer_ = one_shot_timer(this, &DualCampaignGUI::update_time, this);
  update_time();
}

void DualCampaignGUI::update_time() {
  time_var_->setText(local_time_text(std::time(nullptr)));
  clock_timer_->start(1000);
}

void DualCampaignGUI::set_status(const QString& text) { status_var_->setText(text); }

void DualCampaignGUI::log(const std::string& message) { context_.log(message); }

// Takes one batch of at most kLogPumpBatch messages per run, so a burst of logging is spread over
// several runs and the window can handle input in between. An empty queue costs no write, but the
// timer is armed either way.
void DualCampaignGUI::process_log_queue() {
  const auto messages = context_.log_sink->take_queued(kLogPumpBatch);
  if (!messages.empty()) write_log_entries(messages);
  log_timer_->start(100);
}

// Drains the queue in the same batches without returning to the event loop between them, and ends
// at the first empty batch. Messages added meanwhile are written too.
void DualCampaignGUI::flush_logs() {
  for (auto messages = context_.log_sink->take_queued(kLogPumpBatch); !messages.empty();
       messages = context_.log_sink->take_queued(kLogPumpBatch)) {
    write_log_entries(messages);
  }
}

void DualCampaignGUI::write_log_entries(const std::vector<std::string>& messages) {
  // Read once for the whole batch, so all its entries carry the time of writing, which can be
  // later than the time they were logged.
  const std::time_t now = std::time(nullptr);
  const QString stamp = QLatin1Char('[') + local_time_text(now) + QStringLiteral("] ");
  QString entries;
  for (const auto& message : messages) {
    // The file gets the message as it came; the line break changes below affect the panel's copy.
    log_file_.write(message, now);
    if (!entries.isEmpty()) entries += QLatin1Char('\n');
    QString entry = QString::fromStdString(message);
    // Must come before the next replacement, or each "\r\n" would leave a stray carriage return.
    // The messages "a\r\nb" and "c" become two blocks, the first showing two lines, so the panel's
    // block limit counts messages.
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    entry.replace(QLatin1Char('\n'), QChar::LineSeparator);  // one block per message, however many lines
    entries += stamp + entry;
  }
  // The whole batch is appended in one call instead of one panel update per message.
  monitor_page_->append_log(entries);
}

// ---- the actions, done by their pages

void DualCampaignGUI::update_account_list() { accounts_page_->update_account_list(); }
std::vector<std::string> DualCampaignGUI::get_selected_wallets() { return accounts_page_->get_selected_wallets(); }
void DualCampaignGUI::add_account() { accounts_page_->add_account(); }
void DualCampaignGUI::login_selected() { accounts_page_->login_selected(); }
void DualCampaignGUI::logout_selected() { accounts_page_->logout_selected(); }
void DualCampaignGUI::delete_selected() { accounts_page_->delete_selected(); }
void DualCampaignGUI::config_account_strategy() { accounts_page_->config_account_strategy(); }

void DualCampaignGUI::apply_strategy_all() { strategy_page_->apply_strategy_all(); }
void DualCampaignGUI::apply_preset_full_points() { strategy_page_->apply_preset_full_points(); }
void DualCampaignGUI::apply_preset_stable() { strategy_page_->apply_preset_stable(); }
Json DualCampaignGUI::global_settings() const { return settings_json(strategy_page_->global_settings()); }

void DualCampaignGUI::start_all() { control_page_->start_all(); }
void DualCampaignGUI::stop_all() { control_page_->stop_all(); }
void DualCampaignGUI::_update_start_ui(int count) { control_page_->update_start_ui(count); }
void DualCampaignGUI::_update_stop_ui(int count) { control_page_->update_stop_ui(count); }
// Forwarded to live_figures_, the same object the tick refreshes, so both paths work on one cached
// total.
void DualCampaignGUI::_update_total_points_immediate() { live_figures_->update_points_now(); }
double DualCampaignGUI::cached_total_points() const { return live_figures_->cached_total_points(); }

void DualCampaignGUI::update_stats_timer() {
  // Refreshed first, because the tray state on the next line is read from the figures this call
  // updates.
  live_figures_->refresh();
  tray_->show_run_state(live_figures_->running_accounts());
  try {
    fleet_watch_->check();
  } catch (const std::exception& error) {
    // Tried again a second later; the timer must go on.
    diag::logger("dual_campaign_gui")->error("daily limit watch: {}", error.what());
  }
  // Arms the next tick one second after this one's work has ended, so a slow limit check delays
  // the following tick instead of overlapping it.
  stats_timer_->start(1000);
}

}  // namespace campaign_desk::gui

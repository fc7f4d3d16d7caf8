#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "accounts/account_manager.h"
#include "alerts/alert.h"
#include "common/daily_log_file.h"
#include "common/json.h"
#include "gui/window_context.h"

class QLabel;
class QTabWidget;
class QTimer;

namespace campaign_desk::gui {

class AccountsPage;
class ControlPage;
class FleetWatch;
class LiveFigures;
class ModernFrame;
class MonitorPage;
class ChartsPage;
class OverviewPage;
class StrategyPage;
class TrayNotifier;
class WindowWebhook;

// The console: builds the window on `root`, owns its five pages, the timers
// and the shared services (log sink and files, poster, background tasks).
// Lives on the user-interface thread; background work reaches it only
// through the log sink and posted calls. The actions keep their names here
// and hand over to the page that does them. Widgets carry their field names
// as object names.
class DualCampaignGUI : public QObject {
  Q_OBJECT

 public:
  // Queued log messages written per pump run; the rest wait 100 ms more.
  // With the panel at its limit a line costs about 0.1 ms (trimming the
  // oldest), so a burst holds the user-interface thread for 0.2 s at most.
  static constexpr std::size_t kLogPumpBatch = 2000;

  // `events`: where the sessions report (the entry's hub, which may have
  // other receivers); the window subscribes its log panel.
  DualCampaignGUI(QWidget* root, std::shared_ptr<AccountManager> account_manager, GuiOptions options = {},
                  std::shared_ptr<EventHub> events = nullptr);
  ~DualCampaignGUI() override;
  DualCampaignGUI(const DualCampaignGUI&) = delete;
  DualCampaignGUI& operator=(const DualCampaignGUI&) = delete;

  // ---- the shell and the user log
  // Any thread: at once on the user-interface thread, else queued for the pump.
  void log(const std::string& message);
  // The user log as a function that stays safe after the window is gone.
  UserLog user_log() const { return context_.user_log(); }
  void process_log_queue();
  // Writes what is queued and flushes the log file (before the process ends).
  void flush_logs();
  void reset_all_account_status();
  void update_time();

  // ---- account tab
  void update_account_list();
  std::vector<std::string> get_selected_wallets();
  void add_account();
  void login_selected();
  void logout_selected();
  void delete_selected();
  void config_account_strategy();

  // ---- strategy tab
  void apply_strategy_all();
  void apply_preset_full_points();
  void apply_preset_stable();
  // The global settings from the tab's options, as a keyword set; throws
  // std::invalid_argument when an option's text is not a number.
  Json global_settings() const;

  // ---- control centre and live monitor
  void start_all();
  void stop_all();
  void _update_start_ui(int count);
  void _update_stop_ui(int count);
  void _update_total_points_immediate();
  void update_stats_timer();

  // ---- for the entry, tests and the screenshot tour
  QWidget* root() const { return context_.root; }
  AccountManager& account_manager() const { return *context_.account_manager; }
  QTabWidget* notebook() const { return notebook_; }
  BackgroundTasks& background_tasks() { return background_; }
  double cached_total_points() const;
  const std::filesystem::path& log_folder() const { return log_file_.folder(); }
  ChartsPage& charts_page() { return *charts_page_; }
  TrayNotifier& tray() { return *tray_; }
  FleetWatch& fleet_watch() { return *fleet_watch_; }
  WindowWebhook& webhook() { return *webhook_; }
  // The alerts settings dialog (the control centre's 🔔 button).
  void open_alerts_settings();
  // Ends the webhook's notifier, sending what it gathered within its short
  // grace (also done when the window is destroyed).
  void finish_webhook();
  // An alert of the run itself (the history's pauses, the log files), told
  // in the tray and over the webhook. Any thread.
  void tell_run_alert(alerts::Alert alert);
  // How the history's interval in progress is written at once (a logout
  // writes it before the sessions go).
  void set_history_flush(std::function<void()> flush) { context_.history_flush->set(std::move(flush)); }
  // Where the sessions report their events.
  EventHub& events() const { return *context_.events; }

 private:
  void setup_window();
  void create_widgets();
  void create_header(QWidget* parent);
  QTabWidget* create_styled_notebook(QWidget* parent);
  // A tab page under `title`; returns its container.
  ModernFrame* add_tab(const QString& title);
  void create_overview_tab();
  void create_status_bar(QWidget* parent);
  void write_log_entries(const std::vector<std::string>& messages);
  void set_status(const QString& text);

  BackgroundTasks background_;
  WindowContext context_;
  DailyLogFile log_file_;
  EventSubscription log_panel_events_;

  QTimer* clock_timer_ = nullptr;
  QTimer* stats_timer_ = nullptr;
  QTimer* log_timer_ = nullptr;
  QTabWidget* notebook_ = nullptr;
  QLabel* status_var_ = nullptr;
  QLabel* time_var_ = nullptr;

  std::unique_ptr<OverviewPage> overview_page_;
  std::unique_ptr<AccountsPage> accounts_page_;
  std::unique_ptr<StrategyPage> strategy_page_;
  std::unique_ptr<ControlPage> control_page_;
  std::unique_ptr<MonitorPage> monitor_page_;
  std::unique_ptr<ChartsPage> charts_page_;
  std::unique_ptr<LiveFigures> live_figures_;
  std::unique_ptr<FleetWatch> fleet_watch_;
  std::unique_ptr<TrayNotifier> tray_;  // it stops through the control page
  std::unique_ptr<WindowWebhook> webhook_;  // last, so it goes first: what it gathered is sent within its grace
};

// The application-wide look: the Fusion style, the font fallbacks and the
// default font. Call once after the QApplication exists.
void apply_application_look();

}  // namespace campaign_desk::gui

#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "accounts/account_manager.h"
#include "accounts/stop_check.h"
#include "common/json.h"
#include "common/daily_log_file.h"
#include "gui/log_sink.h"
#include "gui/option_spin_box.h"
#include "gui/ui_poster.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableView;
class QTimer;

namespace campaign_desk::gui {

class AccountTableModel;
class ModernButton;
class ModernFrame;
class StatsTableModel;

struct GuiOptions {
  // Against the embedded sandbox exchange: the title and the status bar say
  // that no real funds are used.
  bool sandbox = false;
  // Entries the log panel keeps (the newest); the log files keep them all.
  int log_panel_lines = 200000;
  // How long a stop waits for the grinders' workers before it asks the
  // exchange what is left; accounts still running then are named as such.
  int stop_wait_seconds = 30;
};

// The console: builds the window on `root` and runs every action of its five
// tabs. Lives on the user-interface thread; background work (logins, start,
// stop, grinders) reaches it only through the log sink and posted calls.
// Widgets carry their field names as object names.
class DualCampaignGUI : public QObject {
  Q_OBJECT

 public:
  // Queued log messages written per pump run; the rest wait 100 ms more.
  // With the panel at its limit a line costs about 0.1 ms (trimming the
  // oldest), so a burst holds the user-interface thread for 0.2 s at most.
  static constexpr std::size_t kLogPumpBatch = 2000;
  static constexpr double kTotalPointsUpdateInterval = 600;

  DualCampaignGUI(QWidget* root, std::shared_ptr<AccountManager> account_manager, GuiOptions options = {});
  ~DualCampaignGUI() override;
  DualCampaignGUI(const DualCampaignGUI&) = delete;
  DualCampaignGUI& operator=(const DualCampaignGUI&) = delete;

  // ---- the shell and the user log
  // Any thread: at once on the user-interface thread, else queued for the pump.
  void log(const std::string& message);
  // The user log as a function that stays safe after the window is gone.
  UserLog user_log() const { return log_sink_->user_log(); }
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
  // The global settings from the eight options; throws std::invalid_argument
  // when an option's text is not a number.
  Json global_settings() const;

  // ---- control centre and live monitor
  void start_all();
  void stop_all();
  void _update_start_ui(int count);
  void _update_stop_ui(int count);
  void _update_total_points_immediate();
  void update_stats_timer();

  // ---- for the entry, tests and the screenshot tour
  QWidget* root() const { return root_; }
  AccountManager& account_manager() const { return *account_manager_; }
  QTabWidget* notebook() const { return notebook_; }
  BackgroundTasks& background_tasks() { return background_; }
  double cached_total_points() const { return cached_total_points_; }
  const std::filesystem::path& log_folder() const { return log_file_.folder(); }

 private:
  // shell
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

  // tabs
  void create_account_tab();
  void create_strategy_tab();
  void create_control_tab();
  void create_monitor_tab();
  // The wallets the actions work on; none shows the "请选择账户" box.
  std::vector<std::string> selected_wallets_or_warn();
  void open_strategy_dialog(const AccountInfo& account);
  void show_login_failure(const QString& text);
  // The tail of a stop, for a background thread once the stops of its
  // sessions have returned: waits for their workers, asks the exchange what
  // is left and, unless all is clean, posts one warning box naming the
  // accounts. Holds nothing of the window but the poster.
  using StopReporter = std::function<void(const std::vector<SessionRecord>&)>;
  StopReporter stop_reporter();
  void show_left_behind(const StopOutcome& outcome);
  // The global settings, or nothing when an option is not a number (the
  // reason goes to standard error under `action`'s name).
  std::optional<Json> global_settings_for(const char* action) const;
  void set_global_status(const QString& text);
  void set_counter(const char* key, const QString& text);
  QString points_text() const;

  QWidget* const root_;
  const std::shared_ptr<AccountManager> account_manager_;
  const GuiOptions options_;
  const std::shared_ptr<LogSink> log_sink_;
  const std::shared_ptr<UiPoster> poster_;
  BackgroundTasks background_;
  DailyLogFile log_file_;

  // The last account added in this run, for actions with nothing selected.
  std::optional<std::string> last_operated_account_name_;
  std::optional<std::string> last_operated_account_wallet_;
  std::deque<QString> pending_login_failures_;
  bool showing_login_failure_ = false;
  double last_total_points_update_ = 0;
  double total_points_update_interval_ = kTotalPointsUpdateInterval;
  double cached_total_points_ = 0;

  QTimer* clock_timer_ = nullptr;
  QTimer* stats_timer_ = nullptr;
  QTimer* log_timer_ = nullptr;

  QTabWidget* notebook_ = nullptr;
  QLabel* status_var_ = nullptr;
  QLabel* time_var_ = nullptr;
  QPlainTextEdit* log_text_ = nullptr;

  QLineEdit* acc_name_entry_ = nullptr;
  QLineEdit* acc_wallet_entry_ = nullptr;
  QLineEdit* acc_key_entry_ = nullptr;
  QLineEdit* acc_proxy_entry_ = nullptr;
  QComboBox* acc_chain_var_ = nullptr;
  QTableView* account_tree_ = nullptr;
  AccountTableModel* account_model_ = nullptr;

  OptionVariable* bps_target_var_ = nullptr;
  OptionVariable* order_size_var_ = nullptr;
  OptionVariable* leverage_var_ = nullptr;
  OptionVariable* reorder_interval_var_ = nullptr;
  OptionVariable* price_threshold_var_ = nullptr;
  OptionVariable* close_cooldown_var_ = nullptr;
  OptionVariable* reorder_delay_var_ = nullptr;
  OptionVariable* volatility_threshold_var_ = nullptr;

  QLabel* global_status_var_ = nullptr;
  ModernButton* start_all_btn_ = nullptr;
  ModernButton* stop_all_btn_ = nullptr;
  QTableView* stats_tree_ = nullptr;
  StatsTableModel* stats_model_ = nullptr;
  std::map<std::string, QLabel*> overview_vars_;
};

// The application-wide look: the Fusion style, the font fallbacks and the
// default font. Call once after the QApplication exists.
void apply_application_look();

}  // namespace campaign_desk::gui

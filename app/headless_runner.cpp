// --headless: the accounts of the data directory (or --demo-accounts fresh
// wallets) logged in through the login pool, each quoting as soon as it is
// logged in, the user log on standard output, a statistics table every
// --stats-every seconds, and on SIGINT, SIGTERM or SIGHUP a bounded stop of every
// account, a question to the exchange about what each one left, logout and
// exit (4 when anything is left or unknown). --log-dir adds daily files. The
// accounts file's runs record their history in the data directory.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "accounts/account_figures.h"
#include "accounts/account_manager.h"
#include "accounts/data_dir.h"
#include "accounts/egress_planning.h"
#include "accounts/fleet_loss_limit.h"
#include "accounts/monitor_figures.h"
#include "accounts/next_day_restart.h"
#include "accounts/session_actions.h"
#include "accounts/stop_check.h"
#include "alerts/alert_choices.h"
#include "alerts/daily_summary.h"
#include "alerts/webhook_notifier.h"
#include "engine/event_sinks.h"
#include "app/account_selection.h"
#include "app/console_log.h"
#include "app/demo_wallets.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/key_unlock.h"
#include "app/headless_settings.h"
#include "app/metrics_endpoint.h"
#include "app/stop_signals.h"
#include "app/text_table.h"
#include "common/daily_log_file.h"
#include "common/json_forms.h"
#include "common/number_text.h"
#include "common/open_file_limit.h"
#include "common/unjoined_tasks.h"
#include "exchange/crypto/evm.h"
#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_settings.h"
#include "sandbox/sandbox_exchange.h"

namespace campaign_desk::app {
namespace {

using Clock = std::chrono::steady_clock;

// A stop walks its accounts on this many threads at most: each stop cancels
// the account's orders with a request of its own.
constexpr std::size_t kStopWalkers = 8;

// Bad usage found after the options were parsed; exit code 2.
struct UsageError {
  std::string message;
};

// How a run ended. After a stop, threads may still use the run's objects (a
// stop that ran out of time, a login still under way, the waits on the
// workers), so the entry ends the process without destructors.
struct RunEnd {
  int exit_code;
  bool after_stop;
};

// The end of the headless entry: without a stop (no account logged in) the
// code is returned and everything unwinds; after a stop `before_exit` runs and
// the process ends here, its output flushed, without running destructors.
int end_of_run(const RunEnd& end, const std::function<void()>& before_exit) {
  if (!end.after_stop) return end.exit_code;
  before_exit();
  std::fflush(nullptr);
  std::_Exit(end.exit_code);
}

// A private folder for the demo accounts' store, removed at the end.
class TemporaryDataDir {
 public:
  TemporaryDataDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/campaign_desk_demo.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder for the demo accounts");
    path_ = pattern;
  }
  ~TemporaryDataDir() { remove(); }
  TemporaryDataDir(const TemporaryDataDir&) = delete;
  TemporaryDataDir& operator=(const TemporaryDataDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void remove() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

// Alerts of the run made before its notifier exists (the user log is opened
// first, and the notifier logs to it): kept, and handed over when it comes.
// Without a notifier they are never sent.
class AlertRelay {
 public:
  void tell(alerts::Alert alert) {
    std::lock_guard lock(mutex_);
    if (notifier_)
      notifier_->tell(std::move(alert));
    else if (waiting_.size() < kMostWaiting)
      waiting_.push_back(std::move(alert));
  }
  void attach(const std::shared_ptr<alerts::WebhookNotifier>& notifier) {
    std::lock_guard lock(mutex_);
    notifier_ = notifier;
    if (notifier_)
      for (alerts::Alert& alert : waiting_) notifier_->tell(std::move(alert));
    waiting_.clear();
  }

 private:
  static constexpr std::size_t kMostWaiting = 16;
  std::mutex mutex_;
  std::shared_ptr<alerts::WebhookNotifier> notifier_;
  std::vector<alerts::Alert> waiting_;
};

// The user log written to `console` and to the daily files of `folder`.
// The files live as long as the returned log (the run ends without
// destructors, and every line is on disk once written). A file that cannot
// be written is told to `alerts`.
UserLog with_daily_files(UserLog console, const std::filesystem::path& folder, LogFolderLimits limits,
                         std::shared_ptr<AlertRelay> alerts) {
  struct Files {
    Files(const std::filesystem::path& folder, LogFolderLimits limits, std::shared_ptr<AlertRelay> alerts)
        : file(
              folder, limits, {},
              [relay = alerts](const std::filesystem::path& failed) {
                relay->tell(alerts::log_file_failing_alert(failed.string(), std::chrono::system_clock::now()));
              },
              [relay = alerts](const std::filesystem::path& recovered) {
                relay->tell(alerts::log_file_recovered_alert(recovered.string(), std::chrono::system_clock::now()));
              }) {}
    std::mutex mutex;
    DailyLogFile file;
  };
  auto files = std::make_shared<Files>(folder, limits, std::move(alerts));
  return [console = std::move(console), files](const std::string& message) {
    console(message);
    std::lock_guard lock(files->mutex);
    files->file.write(message, std::time(nullptr));
  };
}

std::string settings_summary(const Json& settings) {
  const auto value = [&](const char* key) { return settings.contains(key) ? settings[key] : Json(); };
  const Json bps = value("bps_target");
  return fmt::format("📊 全局默认: 订单 {} | BPS {} | {}x", json_to_text(value("order_size")),
                     bps.is_number() ? shortest_number_text(bps.get<double>()) : json_to_text(bps),
                     json_to_text(value("leverage")));
}

// How long the end of a run waits for its last alerts to be delivered.
constexpr std::chrono::seconds kAlertsGrace{10};

// What the window saved in the accounts file for its alerts: the webhook
// (when the run has no --notify-webhook of its own) and the kinds' choices.
struct SavedAlerts {
  std::optional<WebhookSetting> webhook;
  AlertChoiceSetting choices;
};

// The saved alerts of the store, unless --no-notify. A saved URL that does
// not open, or cannot be used, is a warning that never shows the URL.
SavedAlerts saved_alerts_of(AccountManager& manager, const HeadlessOptions& options, const UserLog& log) {
  SavedAlerts saved;
  if (options.no_notify) return saved;
  saved.choices = manager.alert_choices();
  if (!options.notify_webhook.empty()) return saved;
  try {
    saved.webhook = manager.webhook_setting();
  } catch (const ProtectedValueError& error) {
    log(fmt::format("⚠️ 窗口保存的提醒地址打不开，本次不发送提醒：{}", error.what()));
    return saved;
  }
  if (saved.webhook) {
    if (const std::string problem = alerts::webhook_setting_problem(*saved.webhook); !problem.empty()) {
      log(fmt::format("⚠️ 窗口保存的提醒设置无法使用，本次不发送提醒：{}", problem));
      saved.webhook.reset();
    }
  }
  return saved;
}

// The kinds and severities of the run: the saved ones, and over them
// --notify-kinds (in their place) and --notify-severity (kind by kind).
alerts::AlertChoices alert_choices_for(const HeadlessOptions& options, const AlertChoiceSetting& saved) {
  alerts::AlertChoices choices = alerts::alert_choices_of(saved);
  if (!options.notify_kinds.empty()) {
    std::set<alerts::AlertKind> kinds;
    for (const std::string& name : options.notify_kinds)
      kinds.insert(*alerts::alert_kind_named(name));  // the option's check allows no other
    choices.tell_only(kinds);
  }
  for (const std::string& choice : options.notify_severity) {
    const auto [kind, severity] = alerts::severity_choice_named(choice);  // checked with the option
    choices.severities[kind] = severity;
  }
  return choices;
}

// The notifier of the run's alerts (--notify-webhook, else the saved
// webhook), or none. Only the URL's scheme and host are logged: its path
// may hold a token.
std::shared_ptr<alerts::WebhookNotifier> alerts_of(const HeadlessOptions& options, const ExchangeSettings& settings,
                                                   const std::vector<AccountInfo>& accounts, const UserLog& log,
                                                   const SavedAlerts& saved = {}) {
  if (options.no_notify || (options.notify_webhook.empty() && !saved.webhook)) return nullptr;
  const bool from_window = options.notify_webhook.empty();
  alerts::WebhookTarget target;
  try {
    target = alerts::parse_webhook_target(from_window ? saved.webhook->url : options.notify_webhook);
  } catch (const std::invalid_argument& error) {
    throw UsageError{error.what()};  // the saved one was checked before
  }
  if (from_window) log(fmt::format("🔔 提醒：使用窗口保存的地址 {}", target.shown()));
  const std::string format = !options.notify_format.empty() ? options.notify_format
                             : from_window                  ? saved.webhook->format
                                                            : "json";
  alerts::NotifierSettings notifier;
  notifier.format = *alerts::webhook_format_named(format);  // the option's or the saved setting's check allows no other
  notifier.rules.sign_in_failing_for = std::chrono::seconds(options.notify_sign_in_failing_seconds);
  notifier.rules.refusals_for = std::chrono::seconds(options.notify_refusals_seconds);
  notifier.rules.position_open_for = std::chrono::seconds(options.notify_position_open_seconds);
  notifier.choices = alert_choices_for(options, saved.choices);
  notifier.digest.window = options.notify_digest_seconds ? std::chrono::seconds(*options.notify_digest_seconds)
                                                         : notifier.choices.digest_window.value_or(notifier.digest.window);
  notifier.chat_id = !options.notify_chat_id.empty()                    ? options.notify_chat_id
                     : from_window && !saved.webhook->chat_id.empty() ? saved.webhook->chat_id
                                                                      : target.chat_id;
  if (notifier.format == alerts::WebhookFormat::telegram && notifier.chat_id.empty())
    throw UsageError{"telegram 格式需要 --notify-chat-id 或地址中的 chat_id"};
  log(fmt::format("🔔 提醒将发送到 {}（{} 格式）", target.shown(), format));
  return std::make_shared<alerts::WebhookNotifier>(notifier, std::move(target), alerts::https_poster(settings),
                                                   system_clock(), log, alerts::wallet_lookup(accounts));
}

// The daily summary over the webhook: at each UTC midnight, what every
// account earned and cost since the one before (or since the run began).
class DaySummaries {
 public:
  // `accounts` is asked only when a day begins or ends.
  // Points are valued at `usd_per_1000_points` (the run's setting).
  void at(std::chrono::system_clock::time_point now, const std::function<std::vector<AccountFigures>()>& accounts,
          alerts::WebhookNotifier& notifier, double usd_per_1000_points) {
    const std::int64_t today = alerts::utc_day_of(now);
    if (!day_) {
      day_ = today;
      start_ = alerts::day_reading(accounts());
      return;
    }
    if (today == *day_) return;
    const alerts::DayReading end = alerts::day_reading(accounts());
    notifier.tell(alerts::daily_summary(start_, end, *day_, now, usd_per_1000_points));
    day_ = today;
    start_ = end;
  }

 private:
  std::optional<std::int64_t> day_;
  alerts::DayReading start_;
};

// One headless run over a store: logins through the pool of kLoginWorkers,
// each account started as soon as it is logged in, statistics, and the stop.
class HeadlessRun {
 public:
  HeadlessRun(AccountManager& manager, Json global_settings, UserLog log, const StopSignals& signals,
              const HeadlessOptions& options, std::optional<HistoryRecorderSettings> history,
              std::shared_ptr<alerts::WebhookNotifier> alerts)
      : manager_(manager),
        global_settings_(settings_from_json(global_settings)),
        log_(std::move(log)),
        signals_(signals),
        options_(options),
        history_settings_(std::move(history)),
        day_costs_(day_cost_reader(history_settings_)),
        log_events_(events_->subscribe(user_log_receiver(log_))),
        alerts_(std::move(alerts)) {
    if (alerts_) {
      alert_events_ = events_->subscribe(
          [alerts = alerts_](const std::string& account, const SessionEvent& event) { alerts->on_event(account, event); });
      alerts_->start();
    }
  }

  ~HeadlessRun() {
    if (login_thread_.joinable()) login_thread_.join();
  }

  // Runs until every login failed (kExitNoLogin) or a stop signal, and then
  // stops every account.
  RunEnd run(const std::vector<std::string>& wallets) {
    RunEnd end = run_until_stop(wallets);
    // What the stop added (what it left on the exchange) goes out before the process ends.
    if (alerts_) alerts_->finish(kAlertsGrace);
    return end;
  }

 private:
  RunEnd run_until_stop(const std::vector<std::string>& wallets) {
    if (history_settings_)
      history_ = std::make_unique<HistoryRecorder>(
          *history_settings_, [this] { return collect_account_figures(manager_); }, log_, system_clock(),
          [notifier = alerts_](bool paused, const std::string& reason) {
            if (!notifier) return;
            notifier->tell(alerts::history_alert(paused, reason, std::chrono::system_clock::now()));
          });
    if (const auto budgets = manager_.request_budgets()) {
      std::vector<AccountInfo> selected;
      for (const AccountInfo& account : manager_.get_all_accounts())
        if (std::find(wallets.begin(), wallets.end(), account.wallet_address) != wallets.end()) selected.push_back(account);
      log_egress_plan(selected, budgets->limits(), log_);
    }
    log_(fmt::format("🔄 后台登录 {} 个账户（并发模式）...", wallets.size()));
    login_thread_ = std::thread([this, wallets] {
      run_login_batch(manager_, wallets,
                      LoginBatchCallbacks{log_,
                                          [this](const std::string& wallet, const std::string&) {
                                            ++failed_;
                                            log_(fmt::format("   💡 请运行 test_auth {} 进行详细诊断", wallet));
                                          },
                                          [this](const std::string& wallet) { start_when_logged_in(wallet); },
                                          [this] { return stop_requested_.load(); }});
      batch_done_ = true;
    });

    const auto stats_interval = std::chrono::seconds(options_.stats_every);
    auto next_stats = Clock::now() + stats_interval;
    bool batch_reported = false;
    DaySummaries summaries;
    auto next_limits_check = Clock::now();
    for (;;) {
      auto wake = Clock::now() + std::chrono::milliseconds(250);
      if (options_.stats_every > 0) wake = std::min(wake, next_stats);
      if (signals_.wait_for_stop(wake)) break;
      if (batch_done_ && !batch_reported) {
        batch_reported = true;
        login_thread_.join();
        log_(fmt::format("📋 登录完成：{} 个成功，{} 个失败", logged_in_.load(), failed_.load()));
        if (logged_in_ == 0) {
          log_("❌ 没有账户登录成功");
          return {kExitNoLogin, false};
        }
      }
      if (options_.stats_every > 0 && Clock::now() >= next_stats) {
        print_statistics();
        next_stats += stats_interval;
      }
      if (alerts_)
        summaries.at(std::chrono::system_clock::now(), [this] { return collect_account_figures(manager_); }, *alerts_,
                     usd_per_1000_points_of(global_settings_));
      if (Clock::now() >= next_limits_check) {
        next_limits_check = Clock::now() + std::chrono::seconds(1);
        watch_daily_limits();
      }
    }
    return {stop_all(), true};
  }

  // What the accounts' fills cost earlier in a UTC day, from the history.
  static DayCostReader day_cost_reader(const std::optional<HistoryRecorderSettings>& history) {
    return history ? campaign_desk::day_cost_reader(history->file) : DayCostReader();
  }

  // The fleet's daily loss limit (every running account stops once their day's
  // costs reach it) and the restarts of the next UTC day.
  void watch_daily_limits() {
    const double now = system_clock()->wall_time();
    std::vector<SessionRecord> sessions;
    {
      std::lock_guard lock(start_mutex_);
      if (stopping_) return;
      sessions = manager_.get_all_sessions();
    }
    if (const auto reached = fleet_limit_.judge(fleet_costs(sessions), now)) stop_for_fleet_limit(sessions, *reached, now);
    for (const SessionRecord& session : restarts_.due(sessions, now)) {
      std::lock_guard lock(start_mutex_);
      if (stopping_) return;
      log_(next_day_restart_line(session.account.name));
      start_sessions({session}, global_settings_, log_, events_, day_costs_);
    }
  }

  // Stops every running account as a stop does (their orders cancelled, then
  // what the exchange still holds asked), on a task of its own; the run goes
  // on, so that the next day's restarts can come.
  void stop_for_fleet_limit(const std::vector<SessionRecord>& sessions, const FleetLimitReached& reached, double now) {
    FleetStop stop = fleet_stop_of(sessions, reached);
    restarts_.note_fleet_stop(stop.running, now);
    events_->on_event("", stop.event);
    limit_stops_.run([running = std::move(stop.running), log = log_, events = events_, timeout = stop_timeout()] {
      stop_sessions(running, log);
      const StopOutcome outcome = finish_stop(running, timeout, log, kStopCheckWorkers, events);
      for (const auto& name : outcome.unfinished)
        log(fmt::format("[{}] ⚠️ 未能在 {} 秒内停止，可能仍有挂单，请检查交易所", name, timeout.count()));
      log(fmt::format("⏹️ {} 个账户已停止（全部账户每日亏损上限）", running.size()));
    });
  }

  // --stop-timeout, longer when many accounts share an egress: their cancels wait their turns.
  std::chrono::seconds stop_timeout() const {
    std::chrono::seconds timeout(options_.stop_timeout);
    if (const auto budgets = manager_.request_budgets()) timeout = stop_time_for(timeout, budgets->plan(), budgets->limits());
    return timeout;
  }

  void start_when_logged_in(const std::string& wallet) {
    ++logged_in_;
    std::lock_guard lock(start_mutex_);
    if (stopping_) return;
    if (const auto session = manager_.get_session(wallet))
      start_sessions({*session}, global_settings_, log_, events_, day_costs_);
  }

  void print_statistics() {
    const auto entries = manager_.get_all_stats();
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : entries) {
      const auto cells = monitor_row_cells(entry.name, entry.stats, entry.sign_in_failing);
      const auto costs = cost_row_cells(entry, usd_per_1000_points_of(global_settings_));
      rows.emplace_back(cells.begin(), cells.end());
      rows.back().insert(rows.back().end(), costs.begin(), costs.end());
    }
    const auto counters = monitor_counter_texts(monitor_counters(manager_.get_all_accounts().size(), entries));
    std::string totals;
    for (std::size_t i = 0; i < counters.size(); ++i)
      totals += fmt::format("{}{} {}", i ? " | " : "", kMonitorCounterCaptions[i], counters[i]);
    const auto cost_totals = cost_total_cells(entries, usd_per_1000_points_of(global_settings_));
    for (std::size_t i = 0; i < cost_totals.size(); ++i)
      totals += fmt::format(" | {} {}", kCostCounterCaptions[i], cost_totals[i]);
    std::vector<std::string> headings(kMonitorHeadings.begin(), kMonitorHeadings.end());
    headings.insert(headings.end(), kCostHeadings.begin(), kCostHeadings.end());
    log_("📊 账户统计\n" + render_table(headings, rows) + "\n" + totals);
  }

  // Stops every account (bounded by --stop-timeout) and logs out; the exit
  // code. Threads that must not see this run's objects go may be left.
  int stop_all() {
    const std::chrono::seconds stop_timeout = this->stop_timeout();
    const auto deadline = Clock::now() + stop_timeout;
    stop_requested_ = true;  // the sign-ins not yet begun stay undone
    log_("🛑 收到停止信号，正在停止所有账户并撤销挂单...");
    if (stop_timeout.count() > options_.stop_timeout)
      log_(fmt::format("⏱️ 停止时限按出口的请求预算延长到 {} 秒", stop_timeout.count()));
    std::vector<SessionRecord> snapshot;
    {
      std::lock_guard lock(start_mutex_);
      stopping_ = true;  // no start after this snapshot
      snapshot = manager_.get_all_sessions();
    }
    log_(fmt::format("🔄 后台停止 {} 个账户，请稍候...", snapshot.size()));

    UnjoinedTasks walkers("stop walker");
    const std::size_t walkers_wanted = std::min(kStopWalkers, snapshot.size());
    for (std::size_t w = 0; w < walkers_wanted; ++w) {
      std::vector<SessionRecord> share;
      for (std::size_t i = w; i < snapshot.size(); i += walkers_wanted) share.push_back(snapshot[i]);
      walkers.run([share = std::move(share), log = log_] { stop_sessions(share, log); });
    }
    // The stops' own cancels first, then the workers' exit cancels, then
    // what the exchange still holds; all within the one deadline.
    walkers.wait_until(deadline);
    const auto remaining = std::max(std::chrono::milliseconds(0),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    const StopOutcome outcome = finish_stop(snapshot, remaining, log_, kStopCheckWorkers, events_);

    if (outcome.unfinished.empty()) {
      log_(fmt::format("⏹️ {} 个账户已停止", snapshot.size()));
    } else {
      std::string names;
      for (const auto& name : outcome.unfinished) names += (names.empty() ? "" : "、") + name;
      log_(fmt::format("⚠️ {} 个账户未能在 {} 秒内停止，可能仍有挂单：{}", outcome.unfinished.size(),
                       stop_timeout.count(), names));
    }
    if (!outcome.left_behind.empty())
      log_(fmt::format("⚠️ {} 个账户停止后交易所上仍有挂单或持仓（或无法确认），请检查交易所",
                       outcome.left_behind.size()));
    if (history_) history_->flush();  // the interval in progress, with what the stop added
    manager_.logout_all_accounts();
    log_(fmt::format("🚪 {} 个账户已登出", snapshot.size()));
    if (!outcome.unfinished.empty()) return kExitFailure;
    return outcome.left_behind.empty() ? kExitOk : kExitLeftBehind;
  }

  AccountManager& manager_;
  const GrinderSettings global_settings_;
  const UserLog log_;
  const StopSignals& signals_;
  const HeadlessOptions& options_;
  const std::optional<HistoryRecorderSettings> history_settings_;
  const DayCostReader day_costs_;  // none without a history
  // The sessions report here; the user log (the console and the day files)
  // is its receiver.
  const std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
  EventSubscription log_events_;
  const std::shared_ptr<alerts::WebhookNotifier> alerts_;  // none without --notify-webhook
  EventSubscription alert_events_;

  std::unique_ptr<HistoryRecorder> history_;
  std::thread login_thread_;
  std::atomic<bool> batch_done_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<int> logged_in_{0};
  std::atomic<int> failed_{0};
  std::mutex start_mutex_;
  bool stopping_ = false;
  FleetLossLimit fleet_limit_;  // main loop only
  NextDayRestarts restarts_;    // main loop only
  UnjoinedTasks limit_stops_{"fleet limit stop"};
};

std::optional<Json> settings_overrides(const HeadlessOptions& options) {
  if (options.settings_file.empty()) return std::nullopt;
  return read_settings_file(options.settings_file);
}

Json global_settings_of(const Json& settings_block, const HeadlessOptions& options) {
  try {
    return headless_global_settings(settings_block, settings_overrides(options));
  } catch (const SettingsError& error) {
    throw UsageError{fmt::format("设置无效：{}", error.what())};
  }
}

// The accounts file of the data directory. Like run_demo, a half of the
// headless entry: after a stop it ends the process (end_of_run).
int run_accounts_file(const EntryOptions& entry, const HeadlessOptions& options, const StopSignals& signals,
                      const UserLog& log, AlertRelay& relay) {
  const EntryContext context(entry, EntryContext::Exchange::needed);
  const auto folder_lock = context.hold_data_folder();  // held until the process ends
  if (context.sandbox()) log("🧪 内置沙盒交易所（无真实资金）: " + context.exchange_settings().perps_origin);

  const auto store = context.open_store();
  AccountManager& manager = *store;
  const auto accounts = manager.get_all_accounts();
  if (accounts.empty())
    throw UsageError{fmt::format("账户文件中没有账户：{}（用 campaign_desk accounts add 添加）",
                                 context.accounts_file().string())};
  std::vector<std::string> wallets;
  try {
    wallets = select_accounts(accounts, options.accounts);
  } catch (const SelectionError& error) {
    throw UsageError{error.what()};
  }
  const Json global_settings = global_settings_of(manager.get_global_settings(), options);
  // Flags a crashed run left in the file mean nothing here; this run only reads the file.
  for (const auto& account : accounts)
    manager.update_account(account.wallet_address, [](AccountInfo& record) { record.is_active = false; });

  log(fmt::format("📂 账户文件: {}（选中 {} / {} 个账户）", context.accounts_file().string(), wallets.size(),
                  accounts.size()));
  log(settings_summary(global_settings));
  const auto metrics = start_metrics_endpoint(entry, metrics_access_of(entry), manager, log);
  const auto notifier =
      alerts_of(options, context.exchange_settings(), accounts, log, saved_alerts_of(manager, options, log));
  relay.attach(notifier);
  HeadlessRun run(manager, global_settings, log, signals, options, history_settings_for(context.data_dir()), notifier);
  return end_of_run(run.run(wallets), [&metrics] {
    if (metrics) metrics->stop();
  });
}

// --demo-accounts: fresh random wallets in a store of their own, kept in
// memory (its folder, in case anything writes, goes at the end).
int run_demo(const EntryOptions& entry, const HeadlessOptions& options, const StopSignals& signals,
             const UserLog& log, AlertRelay& relay) {
  ExchangeSettings settings = exchange_settings_of(entry);
  std::unique_ptr<sandbox::SandboxExchange> embedded;
  if (entry.sandbox || !origins_named(entry)) {
    embedded = std::make_unique<sandbox::SandboxExchange>();
    settings.perps_origin = embedded->perps_origin();
    settings.offchain_origin = embedded->offchain_origin();
    settings.ca_file = embedded->ca_file();
    log("🧪 内置沙盒交易所（无真实资金）: " + settings.perps_origin);
  }
  const Json global_settings = global_settings_of(Json::object(), options);

  TemporaryDataDir dir;
  AccountManager manager(accounts_file_in(dir.path()), std::make_shared<ExchangeSessionFactory>(settings));
  std::vector<std::string> wallets;
  for (int i = 1; i <= options.demo_accounts; ++i) {
    const std::string key = random_wallet_key();
    const std::string wallet = crypto::eip55_checksum_address(crypto::evm_address(key));
    if (manager.add_account(fmt::format("demo-{}", i), wallet, key, "bsc", "", false)) wallets.push_back(wallet);
  }
  log(fmt::format("🧪 {} 个演示账户（随机新钱包）", wallets.size()));
  log(settings_summary(global_settings));
  signals.on_immediate_exit([&dir] { dir.remove(); });
  const auto metrics = start_metrics_endpoint(entry, metrics_access_of(entry), manager, log);
  const auto notifier = alerts_of(options, settings, manager.get_all_accounts(), log);
  relay.attach(notifier);
  HeadlessRun run(manager, global_settings, log, signals, options, std::nullopt, notifier);
  const int code = end_of_run(run.run(wallets), [&dir, &metrics] {
    if (metrics) metrics->stop();
    dir.remove();
  });  // returns only when no account could log in
  signals.on_immediate_exit(nullptr);
  return code;
}

}  // namespace

void add_headless_options(CLI::App& app, HeadlessOptions& options) {
  app.add_flag("--headless", options.enabled, "run without a window: quote the chosen accounts, log to standard output");
  std::vector<CLI::Option*> run_options;
  run_options.push_back(
      app.add_option("--accounts", options.accounts,
                     "headless: accounts to run, by name or wallet address, comma-separated; all (default) for every one")
          ->delimiter(','));
  run_options.push_back(
      app.add_option("--settings", options.settings_file,
                     "headless: JSON file of global strategy settings laid over the accounts file's settings block")
          ->check(CLI::ExistingFile));
  run_options.push_back(app.add_option("--stats-every", options.stats_every,
                                       "headless: seconds between statistics tables (0: none; default 60)")
                            ->check(CLI::Range(0, 86400)));
  run_options.push_back(app.add_option("--log-dir", options.log_dir,
                                       "headless: also write the user log to daily files in this folder "
                                       "(campaign_desk-YYYY-MM-DD.log; older days gzipped; newest 14 days kept)"));
  run_options.push_back(app.add_option("--log-max-mb", options.log_max_mb,
                                       "headless: cap on the --log-dir folder's day files in MiB, oldest removed "
                                       "first (default 2048)")
                            ->check(CLI::Range(1, 1 << 20)));
  run_options.push_back(
      app.add_option("--stop-timeout", options.stop_timeout,
                     "headless: seconds a stop may take before the accounts still running are named (default 30)")
          ->check(CLI::Range(1, 3600)));
  CLI::Option* notify_webhook =
      app.add_option("--notify-webhook", options.notify_webhook,
                     "headless: POST alerts (balance stops, failing sign-in renewals, refusals, unhedged positions, "
                     "what a stop left) to this https URL; only its scheme and host are logged (default: the webhook "
                     "the window saved in the accounts file)");
  run_options.push_back(notify_webhook);
  run_options.push_back(app.add_flag("--no-notify", options.no_notify,
                                     "headless: send no alerts, not even to the webhook the window saved")
                            ->excludes(notify_webhook));
  run_options.push_back(app.add_option("--notify-format", options.notify_format,
                                       "headless: the alerts' body: json, telegram, discord, slack or ntfy "
                                       "(default: the saved webhook's, else json)")
                            ->check(CLI::IsMember({"json", "telegram", "discord", "slack", "ntfy"})));
  run_options.push_back(app.add_option("--notify-chat-id", options.notify_chat_id,
                                       "headless, telegram: the chat to send to (default: the URL's chat_id)"));
  run_options.push_back(app.add_option("--notify-digest-seconds", options.notify_digest_seconds,
                                       "headless: alerts of one kind within this many seconds go as one message "
                                       "(default: the alerts settings' window, else 60)")
                            ->check(CLI::Range(std::int64_t{0}, alerts::kMaxDigestSeconds)));
  std::string kind_names;
  for (const alerts::AlertKind kind : alerts::all_alert_kinds())
    kind_names += (kind_names.empty() ? "" : ", ") + std::string(alerts::kind_name(kind));
  run_options.push_back(
      app.add_option("--notify-kinds", options.notify_kinds,
                     "headless: the alert kinds to send, comma-separated (default: the window's choice, else all): " +
                         kind_names)
          ->delimiter(',')
          ->check(CLI::Validator(
              [](const std::string& name) {
                return alerts::alert_kind_named(name) ? std::string() : "no alert kind is named " + name;
              },
              "KIND")));
  run_options.push_back(
      app.add_option("--notify-severity", options.notify_severity,
                     "headless: an alert kind's severity in place of the rules' own, as KIND=info|warning|critical, "
                     "comma-separated (default: the window's choice)")
          ->delimiter(',')
          ->check(CLI::Validator(
              [](const std::string& choice) {
                try {
                  alerts::severity_choice_named(choice);
                  return std::string();
                } catch (const std::invalid_argument& error) {
                  return std::string(error.what());
                }
              },
              "KIND=LEVEL")));
  const struct {
    const char* name;
    int* seconds;
    const char* what;
  } timed[] = {
      {"--notify-sign-in-failing-seconds", &options.notify_sign_in_failing_seconds,
       "headless: seconds sign-in renewals must keep failing before it is told (default 300)"},
      {"--notify-refusals-seconds", &options.notify_refusals_seconds,
       "headless: seconds the exchange must keep refusing requests before it is told (default 120)"},
      {"--notify-position-open-seconds", &options.notify_position_open_seconds,
       "headless: seconds a position must stay unhedged before it is told (default 120)"},
  };
  for (const auto& option : timed)
    run_options.push_back(app.add_option(option.name, *option.seconds, option.what)->check(CLI::Range(1, 86400)));
  app.add_option("--demo-accounts", options.demo_accounts,
                 "headless demo: this many fresh random wallets (no accounts file), against the embedded sandbox "
                 "unless origins are given")
      ->check(CLI::Range(1, 1000))
      ->excludes(run_options.front());
  // The run's options mean nothing to the window.
  app.final_callback([&options, run_options] {
    if (options.enabled || options.demo_accounts > 0) return;
    for (const CLI::Option* option : run_options)
      if (option->count() > 0) throw CLI::ValidationError(option->get_name(), "needs --headless");
  });
}

int run_headless(const EntryOptions& entry, const HeadlessOptions& options) {
  const StopSignals signals;  // before any other thread starts
  raise_open_file_limit();    // connections of many accounts, and of the embedded sandbox
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  // Lives to the process's end, as the log that tells it.
  const auto relay = std::make_shared<AlertRelay>();
  const UserLog log = options.log_dir.empty()
                          ? standard_output_log()
                          : with_daily_files(standard_output_log(), options.log_dir,
                                             LogFolderLimits{LogFolderLimits::kKeptDays,
                                                             std::uintmax_t(options.log_max_mb) << 20},
                                             relay);
  try {
    if (options.demo_accounts > 0) return run_demo(entry, options, signals, log, *relay);
    return run_accounts_file(entry, options, signals, log, *relay);
  } catch (const UsageError& error) {
    std::cerr << "❌ " << error.message << std::endl;
    return kExitUsage;
  } catch (const KeyUnlockError& error) {  // the key file's passphrase
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const UnreadableStore& error) {
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const DataFolderHeld& error) {  // another process quotes or writes there
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const std::invalid_argument& error) {  // an origin that is not https
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  }
}

}  // namespace campaign_desk::app

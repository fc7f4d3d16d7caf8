/*
 * Carries out logins, starts, stops, settings updates and the final wait for a whole list of
 * accounts. Logins run on several threads that share one counter, while starts, stops and updates
 * go through the snapshot one by one. An exception from one account's operation is caught and
 * logged there, so the accounts after it still get their turn. Start and update both take their
 * values from effective_settings and skip an account that start_refusal turns down.
 */
#include "accounts/session_actions.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "accounts/account_checks.h"
#include "accounts/account_display.h"
#include "accounts/effective_settings.h"
#include "common/diag_log.h"
#include "common/exception_text.h"
#include "common/json_forms.h"
#include "common/number_text.h"
#include "common/text.h"
#include "common/unjoined_tasks.h"
#include "engine/event_sinks.h"

namespace campaign_desk {
namespace {


// Returns a reference into `settings`, which must outlive its use. In start_sessions a missing key
// throws before the grinder starts, so that account counts as failed.
const Json& setting(const Json& settings, const char* key) {
  const auto it = settings.find(key);
  if (it == settings.end()) throw std::invalid_argument(fmt::format("missing setting: {}", key));
  return *it;
}

// A decimal setting as the logs show it: the shortest text, ".0" kept.
std::string decimal_text(const Json& value) {
  return value.is_number() ? shortest_number_text(value.get<double>()) : json_to_text(value);
}

// Runs on several worker threads at once, and callbacks.log is called without the lock, so it must
// bear concurrent calls. Only the final success or failure report is serialised by `finish_mutex`.
void log_login(AccountManager& manager, const std::string& wallet, const LoginBatchCallbacks& callbacks,
               std::mutex& finish_mutex) {
  std::string failure;
  try {
    callbacks.log(fmt::format("🔐 正在登录 {}...", wallet));
    const LoginResult result = manager.authenticate_account(wallet);
    if (result.success) {
      callbacks.log(fmt::format("✅ {} 登录成功", result.account ? result.account->name : wallet));
      callbacks.log(fmt::format("   地址: {}", wallet));
      callbacks.log(fmt::format("   别名: {}", login_alias_text(result.result)));
    } else {
      failure = result.error.empty() ? "未知错误" : result.error;
      callbacks.log(fmt::format("❌ {} 登录失败: {}", wallet, failure));
    }
  } catch (const std::exception& error) {
    failure = error.what();
    callbacks.log(fmt::format("❌ {} 登录异常: {}", wallet, failure));
    diag::logger(diag::kAccountsLogger)->error(failure_trace(fmt::format("login task: {}", wallet), error));
  }
  std::lock_guard lock(finish_mutex);  // one report at a time, in the order the logins finish
  if (!failure.empty()) {
    if (callbacks.on_failure) callbacks.on_failure(wallet, failure);
  } else if (callbacks.on_success) {
    callbacks.on_success(wallet);
  }
}

// Hands the grinders that have not run yet what their accounts' fills cost
// earlier in the UTC day, reading the costs once per day.
class DayCostCarrier {
 public:
  DayCostCarrier(const DayCostReader& reader, const UserLog& log) : reader_(reader), log_(log) {}

  void carry(const SessionRecord& session) {
    DualCampaignGrinder& grinder = *session.dual_grinder;
    // Only a grinder's first run takes the earlier cost. An empty reader switches the carrying
    // off.
    if (!reader_ || grinder.state().runs_begun > 0) return;
    const double day_start = grinder.day_cost().day_start;  // the day of the grinder's own clock
    // The first account triggers the read, since read_day_ starts at -1. If midnight UTC passes
    // during the batch, the day start differs and the costs are read again for the new day.
    if (day_start != read_day_) read(day_start);
    const auto found = costs_.find(ascii_lower(session.wallet_address));
    if (found == costs_.end()) return;
    // carry_day_cost stands first so that it is called for a zero cost too; the zero only
    // suppresses the log line.
    if (grinder.carry_day_cost(day_start, found->second) && found->second != 0)
      log_(fmt::format("📊 {} 今日（UTC）此前的手续费和平仓亏损 ${:.2f} 计入每日亏损上限", session.account.name,
                       found->second));
  }

 private:
  void read(double day_start) {
    // Set before the reader is called, so a failing reader is asked, and warned about, once per
    // day and not once per account. The costs stay empty then, and nothing is carried.
    read_day_ = day_start;
    costs_.clear();
    try {
      // Adds rather than assigns, because wallets that differ only in letter case share a key:
      // 1.50 under "0xAB" and 0.50 under "0xab" make 2.00.
      for (const auto& [wallet, cost] : reader_(static_cast<std::int64_t>(day_start))) costs_[ascii_lower(wallet)] += cost;
    } catch (const std::exception& error) {
      log_(fmt::format("⚠️ 无法读取今日（UTC）此前的成本：{}（每日亏损上限从本次启动起计）", error.what()));
    }
  }

  // Held by reference, so the carrier must not outlive the reader and the log it was given.
  const DayCostReader& reader_;
  const UserLog& log_;
  double read_day_ = -1;
  std::unordered_map<std::string, double> costs_;  // by wallet in lower case
};

}  // namespace

std::shared_ptr<EventSink> session_event_sink(const UserLog& log, std::shared_ptr<EventSink> events) {
  // Called once per batch by start and update, so all accounts of the batch share one sink.
  if (events) return events;
  return std::make_shared<UserLogLines>(log, true);
}

void run_login_batch(AccountManager& manager, const std::vector<std::string>& wallets,
                     const LoginBatchCallbacks& callbacks, std::size_t max_workers) {
  std::atomic<std::size_t> next{0};
  std::mutex finish_mutex;
  const auto work = [&] {
    // The atomic increment gives each index to one worker only, and a worker takes its next wallet
    // as soon as it is free.
    for (std::size_t index = next++; index < wallets.size(); index = next++) {
      // Asked before each login only: one already under way runs to its end, and wallets not yet
      // begun get no report.
      if (callbacks.stopping && callbacks.stopping()) return;
      log_login(manager, wallets[index], callbacks, finish_mutex);
    }
  };
  std::vector<std::thread> workers;
  // A max_workers of 0 counts as 1, and there are never more threads than wallets: 8 workers for 3
  // wallets make 3 threads. An empty list makes none.
  const std::size_t count = std::min(std::max<std::size_t>(max_workers, 1), wallets.size());
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  // The workers use the counter and the mutex of this call by reference, so all must end before it
  // returns.
  for (auto& worker : workers) worker.join();
}

int start_sessions(const std::vector<SessionRecord>& snapshot, const GrinderSettings& global_settings,
                   const UserLog& log, std::shared_ptr<EventSink> events, const DayCostReader& day_costs) {
  const std::shared_ptr<EventSink> sink = session_event_sink(log, std::move(events));
  DayCostCarrier carrier(day_costs, log);
  int started = 0;
  for (const auto& session : snapshot) {
    const std::string& name = session.account.name;
    if (const auto refusal = start_refusal(session.account)) {
      log(refused_start_line(session.account, *refusal));
      continue;
    }
    try {
      const bool custom = session.account.has_custom();
      // The account manager's start takes the settings as a keyword set.
      const GrinderSettings settings = effective_settings(global_settings, session.account);
      const Json shown = settings_json(settings);  // the start line shows them as the file does
      log(fmt::format("🚀 启动 {}{}...", name, custom ? " (自定义策略)" : ""));
      log(fmt::format("   订单: {} BTC | BPS: {} | 杠杆: {}x", json_to_text(setting(shown, "order_size")),
                      decimal_text(setting(shown, "bps_target")), json_to_text(setting(shown, "leverage"))));
      // Has to come before the start: once a run has begun, the carrier skips the grinder and the
      // earlier cost would be missing from its daily limit.
      if (session.dual_grinder) carrier.carry(session);
      SessionRegistry::start_session(session, settings, sink);
      ++started;
      log(fmt::format("✅ {} 已启动", name));
    } catch (const std::exception& error) {
      log(fmt::format("❌ {} 启动失败：{}", session.wallet_address, error.what()));
      diag::logger(diag::kAccountsLogger)
          ->error(failure_trace(fmt::format("start_sessions: {}", session.wallet_address), error));
    }
  }
  return started;
}

int stop_sessions(const std::vector<SessionRecord>& snapshot, const UserLog& log) {
  int stopped = 0;
  for (const auto& session : snapshot) {
    if (!session.dual_grinder) continue;
    try {
      session.dual_grinder->stop();
      // Counts the stop calls that did not throw, including those on grinders that were not
      // running.
      ++stopped;
      log(fmt::format("⏹️ {} 已停止", session.account.name));
    } catch (const std::exception& error) {
      log(fmt::format("⚠️ {} 停止失败：{}", session.wallet_address, error.what()));
    }
  }
  return stopped;
}

int apply_settings_to_sessions(const std::vector<SessionRecord>& snapshot, const GrinderSettings& global_settings,
                               const UserLog& log, std::shared_ptr<EventSink> events) {
  const std::shared_ptr<EventSink> sink = session_event_sink(log, std::move(events));
  int applied = 0;
  for (const auto& session : snapshot) {
    const std::string& name = session.account.name;
    if (const auto refusal = start_refusal(session.account)) {
      // A running grinder keeps the settings it has rather than take these.
      log(refused_apply_line(session.account, *refusal));
      continue;
    }
    try {
      log(fmt::format("🔧 处理账户: {}", name));
      const bool custom = session.account.has_custom();
      session.dual_grinder->set_event_sink(sink);
      session.dual_grinder->update_settings(effective_settings(global_settings, session.account));
      ++applied;
      log(fmt::format("✅ {} 策略已应用 ({})", name, custom ? "自定义" : "全局默认"));
    } catch (const std::exception& error) {
      log(fmt::format("❌ {} 应用策略失败：{}", session.wallet_address, error.what()));
      // The trace goes to the user log here, whereas a failed start writes it to the diagnostic
      // log.
      log("   错误详情: " + failure_trace(fmt::format("apply_settings_to_sessions: {}", session.wallet_address), error));
    }
  }
  return applied;
}

std::vector<std::size_t> wait_for_grinder_workers(const std::vector<SessionRecord>& snapshot,
                                                  std::chrono::milliseconds timeout) {
  // A join still waiting when the time is up holds its grinder; it ends with the worker.
  UnjoinedTasks joins("wait_for_grinder_workers");
  // A session without a grinder still gets a task, which returns at once. Skipping it would shift
  // the numbers off the snapshot positions: with the second of three lacking a grinder, the third
  // must still be number 2, counted from 0.
  for (const auto& session : snapshot)
    joins.run([grinder = session.dual_grinder] {
      if (grinder) grinder->join_worker();
    });
  return joins.wait_for(timeout);  // numbered as run: the positions in the snapshot
}

}  // namespace campaign_desk

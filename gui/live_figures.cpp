/*
 * Gathers the accounts' live statistics and spreads them over the window's pages. A regular
 * refresh fills the statistics table, the cost and monitor counters and the account states from
 * one reading, but sums the total points only once per interval and shows the cached sum in
 * between. update_points_now() sums at once and restarts that interval. Both paths share the
 * cached total and the time of its last update.
 */
#include "gui/live_figures.h"

#include <chrono>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "accounts/monitor_figures.h"
#include "accounts/session_renewal.h"
#include "common/diag_log.h"
#include "common/exception_text.h"
#include "gui/accounts_page.h"
#include "gui/control_page.h"
#include "gui/monitor_page.h"
#include "gui/strategy_page.h"
#include "gui/table_models.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
namespace {

double wall_clock_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every account in store order, and the statistics of the logged-in ones
// with a grinder.
struct ActiveStats {
  std::vector<AccountInfo> accounts;
  std::size_t active_accounts = 0;
  std::vector<AccountStatsEntry> rows;
  std::vector<std::shared_ptr<DualCampaignGrinder>> grinders;  // of `rows`, in order
  std::set<std::string> sign_in_failing;  // wallets whose sign-in renewal failed
};

// Joins accounts to sessions by wallet address. Accounts that aren't active get no row, and an
// active one without a session or grinder is counted but gets no row either.
ActiveStats read_active_stats(const AccountManager& manager) {
  ActiveStats active;
  active.accounts = manager.get_all_accounts();
  const auto sessions = manager.get_all_sessions();
  std::unordered_map<std::string, std::shared_ptr<DualCampaignGrinder>> grinders;
  // emplace keeps the first entry if a wallet appears twice. The grinder may be null, which the
  // loop below checks.
  for (const auto& session : sessions) grinders.emplace(session.wallet_address, session.dual_grinder);
  active.sign_in_failing = wallets_with_failing_sign_in(sessions);
  for (const auto& account : active.accounts) {
    if (!account.is_active) continue;
    ++active.active_accounts;
    const auto it = grinders.find(account.wallet_address);
    if (it == grinders.end() || !it->second) continue;
    GrinderStats stats = it->second->get_stats();
    const GrinderActivity activity = it->second->activity();
    // Copied out first, so nothing needs `stats` once it has been moved into the row.
    const bool running = stats.running;
    active.rows.push_back(AccountStatsEntry{account.name, account.wallet_address, running, std::move(stats),
                                            active.sign_in_failing.count(account.wallet_address) > 0,
                                            activity.fees_usd, activity.cost_usd,
                                            it->second->day_cost().total_usd()});
    // Pushed in the same pass as the row, so both lists keep the same length and order.
    active.grinders.push_back(it->second);
  }
  return active;
}

}  // namespace

LiveFigures::LiveFigures(const WindowContext& context, AccountsPage& accounts, ControlPage& control,
                         MonitorPage& monitor, const StrategyPage& strategy)
    : context_(context), accounts_(accounts), control_(control), monitor_(monitor), strategy_(strategy) {}

// An exception ends the refresh where it occurs: pages already updated keep their new figures, the
// others their old ones.
void LiveFigures::refresh() {
  try {
    refresh_or_throw();
  } catch (const std::exception&) {
    // A failed refresh is silent; the next one runs a second later.
  }
}

void LiveFigures::refresh_or_throw() {
  const ActiveStats active = read_active_stats(*context_.account_manager);
  const double usd_per_1000_points = strategy_.usd_per_1000_points();
  control_.stats_model().refresh(active.rows, usd_per_1000_points);
  monitor_.set_cost_counters(cost_total_cells(active.rows, usd_per_1000_points));
  accounts_.refresh_states(active.accounts, active.sign_in_failing);

  const double now = wall_clock_now();
  // Zero means no total has been taken yet, so the first refresh is always due. After that the gap
  // in seconds decides.
  const bool points_due =
      last_total_points_update_ == 0 || now - last_total_points_update_ >= kTotalPointsUpdateInterval;
  if (points_due) {
    // Stamped before the sum, so a failure while summing waits for the next interval instead of
    // repeating at every refresh.
    last_total_points_update_ = now;
    cached_total_points_ = 0;
    for (const auto& grinder : active.grinders) cached_total_points_ += maker_points_value(grinder->get_stats().maker_points);
  }
  MonitorCounters counters = monitor_counters(active.accounts.size(), active.rows);
  // The rows cover only accounts with a grinder, so the count taken from them is replaced. With
  // three logged in and one lacking a grinder, there are two rows but the counter shows 3.
  counters.active_accounts = active.active_accounts;  // logged in, with or without a grinder
  counters.total_maker_points = cached_total_points_;
  monitor_.set_counters(monitor_counter_texts(counters));
  if (points_due) context_.log("📊 总积分更新: " + points_total_text(cached_total_points_));
  running_accounts_ = static_cast<int>(counters.running_accounts);
  // With nothing running the status is left alone, so a message such as the reason for a stop
  // stays readable.
  if (counters.running_accounts > 0)
    control_.set_global_status(QStringLiteral("▶️ ") + running_accounts_text(running_accounts_));
}

// Updates just the two totals on the monitor, not the tables. Points and hours come from the same
// rows, so they describe one reading.
void LiveFigures::update_points_now() {
  try {
    cached_total_points_ = 0;
    double hours = 0;
    for (const auto& row : read_active_stats(*context_.account_manager).rows) {
      cached_total_points_ += maker_points_value(row.stats.maker_points);
      hours += row.stats.maker_hours;
    }
    const std::string points = points_total_text(cached_total_points_);
    monitor_.set_counter("total_maker_points", q(points));
    monitor_.set_counter("total_maker_hours", q(fmt::format("{:.2f}", hours)));
    // Moves the periodic update a full interval away, so the same total isn't logged again right
    // after this one.
    last_total_points_update_ = wall_clock_now();
    context_.log(fmt::format("📊 总积分: {} | Maker Hours: {:.2f}", points, hours));
  } catch (const std::exception& error) {
    // Logged, unlike a failed refresh(), because no call a second later makes up for this one.
    diag::logger("dual_campaign_gui")->error("更新总积分失败: {}\n{}", error.what(),
                                             failure_trace("_update_total_points_immediate", error));
  }
}

}  // namespace campaign_desk::gui

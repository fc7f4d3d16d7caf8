// The daily loss limits across sessions and accounts: the fleet's limit over
// the accounts' day costs, the day's cost a first start carries from the
// history, and the restarts of the next UTC day.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/fleet_loss_limit.h"
#include "accounts/next_day_restart.h"
#include "accounts/session_actions.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/support/user_log.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr double kDay = 86400;
constexpr double kToday = 1'765'065'600;  // a UTC midnight
constexpr double kNow = kToday + 15 * 3600;

FleetAccountCost account(double session_usd, double carried_usd, bool running, double limit_usd,
                         double day_start = kToday) {
  return FleetAccountCost{DayCost{day_start, session_usd, carried_usd}, running, limit_usd};
}

TEST(FleetLossLimit, ReachedOnceTheAccountsDayCostsTogetherMeetTheLimit) {
  struct Case {
    const char* what;
    std::vector<FleetAccountCost> accounts;
    std::optional<double> day_cost;  // reached, at this figure
    double limit = 10;
    std::size_t running = 2;
  };
  const Case cases[] = {
      {"below", {account(4, 0, true, 10), account(5.99, 0, true, 10)}, std::nullopt},
      {"at", {account(4, 0, true, 10), account(6, 0, true, 10)}, 10.0},
      // 0.01 + 0.06 is just under 0.07 in binary: a limit set in cents is still met.
      {"at, in cents", {account(0.01, 0, true, 0.07), account(0.06, 0, true, 0.07)}, 0.01 + 0.06, 0.07},
      {"above", {account(7, 0, true, 10), account(6.5, 0, true, 10)}, 13.5},
      {"off", {account(70, 0, true, 0), account(60, 0, true, 0)}, std::nullopt},
      {"carried costs count", {account(1, 5, true, 10), account(0, 4, true, 10)}, 10.0},
      {"a gain lowers the sum", {account(12, 0, true, 10), account(-3, 0, true, 10)}, std::nullopt},
      {"a new UTC day: yesterday's costs do not count",
       {account(30, 9, true, 10, kToday - kDay), account(2, 0, true, 10)},
       std::nullopt},
      {"a stopped account's costs count", {account(3, 0, true, 10), account(8, 0, false, 10)}, 11.0, 10, 1},
      {"nothing runs: nothing to stop", {account(30, 0, false, 10), account(30, 0, false, 10)}, std::nullopt},
      {"the lowest limit of the running accounts", {account(6, 0, true, 20), account(6, 0, true, 10),
                                                     account(0, 0, false, 5)}, 12.0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FleetLossLimit limit;
    const std::optional<FleetLimitReached> reached = limit.judge(c.accounts, kNow);
    ASSERT_EQ(reached.has_value(), c.day_cost.has_value());
    if (!reached) continue;
    EXPECT_DOUBLE_EQ(reached->day_cost_usd, *c.day_cost);
    EXPECT_DOUBLE_EQ(reached->limit_usd, c.limit);
    EXPECT_EQ(reached->running_accounts, c.running);
  }
}

TEST(FleetLossLimit, ToldOnceUntilNoAccountRuns) {
  FleetLossLimit limit;
  const std::vector<FleetAccountCost> over = {account(6, 0, true, 10), account(6, 0, true, 10)};
  ASSERT_TRUE(limit.judge(over, kNow));
  // The stop is under way: the accounts still run for a moment.
  EXPECT_FALSE(limit.judge(over, kNow + 1));
  EXPECT_FALSE(limit.judge({account(6, 0, false, 10), account(6, 0, true, 10)}, kNow + 2));
  // It took; a start on the same day is stopped anew.
  EXPECT_FALSE(limit.judge({account(6, 0, false, 10), account(6, 0, false, 10)}, kNow + 3));
  EXPECT_TRUE(limit.judge({account(6, 0, true, 10), account(6, 0, false, 10)}, kNow + 4));
  // The next day counts from nothing, and its own crossing is told again.
  EXPECT_FALSE(limit.judge({account(1, 0, true, 10, kToday + kDay)}, kNow + kDay));
  EXPECT_TRUE(limit.judge({account(10, 0, true, 10, kToday + kDay)}, kNow + kDay));
}

// Accounts logged in on a scripted exchange in virtual time (each grinder's
// clock starts at the same wall time), with the user log and the history
// reader's calls recorded.
class DailyLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    diag::set_stderr_enabled(false);
    manager = std::make_unique<AccountManager>(folder.file, logins);
    manager->add_account("alpha", "0xA", kKey);
    manager->add_account("beta", "0xB", kKey);
    ASSERT_TRUE(manager->authenticate_account("0xA").success);
    ASSERT_TRUE(manager->authenticate_account("0xB").success);
  }
  void TearDown() override {
    const auto sessions = manager->get_all_sessions();
    manager->logout_all_accounts();
    for (const auto& session : sessions) session.dual_grinder->join_worker();
    diag::set_stderr_enabled(true);
  }

  std::vector<SessionRecord> sessions() const { return manager->get_all_sessions(); }
  SessionRecord session(const std::string& wallet) const { return *manager->get_session(wallet); }
  GrinderSettings settings(double daily_limit, bool restart) const {
    GrinderSettings settings = default_global_settings();
    settings.max_daily_loss_usd = daily_limit;
    settings.restart_next_utc_day = restart;
    return settings;
  }
  // What the history holds for the day, by wallet; counts the reads.
  DayCostReader history(std::unordered_map<std::string, double> costs) {
    return [this, costs](std::int64_t since) {
      reads.push_back(since);
      return costs;
    };
  }
  double day_of_grinders() const { return utc_day_start(ManualClock().wall_time()); }

  ScopedPrintCapture quiet;
  StoreFolder folder;
  std::shared_ptr<FakeLogins> logins = std::make_shared<FakeLogins>();
  std::unique_ptr<AccountManager> manager;
  UserLog log;
  std::vector<std::int64_t> reads;
};

TEST_F(DailyLimits, AFirstStartCarriesTheHistorysDayCostAndStopsAtOnceWhenItReachesTheLimit) {
  // The history names the wallet in another case than the accounts file.
  const int started = start_sessions(sessions(), settings(0.2, false), log.callback(), nullptr, history({{"0xa", 0.3}}));
  EXPECT_EQ(started, 2);
  ASSERT_EQ(reads.size(), 1u);  // one read for the whole start
  EXPECT_EQ(reads[0], static_cast<std::int64_t>(day_of_grinders()));

  const SessionRecord alpha = session("0xA");
  alpha.dual_grinder->join_worker();  // ends by itself
  EXPECT_FALSE(alpha.dual_grinder->running());
  EXPECT_DOUBLE_EQ(alpha.dual_grinder->day_cost().carried_usd, 0.3);
  EXPECT_TRUE(log.contains("📊 alpha 今日（UTC）此前的手续费和平仓亏损 $0.30 计入每日亏损上限")) << log.text();
  EXPECT_TRUE(log.contains("[alpha] ⛔ 今日（UTC）手续费和平仓亏损 $0.30 已达每日亏损上限 $0.20，停止该账户"))
      << log.text();
  const std::vector<std::string> ops = logins->exchange_of("0xA")->ops();
  for (const char* sent : {"create_order", "set_leverage", "close_position"})
    EXPECT_EQ(std::count(ops.begin(), ops.end(), sent), 0) << sent;

  // Beta had nothing before: it quotes on.
  EXPECT_TRUE(session("0xB").dual_grinder->running());
  EXPECT_EQ(session("0xB").dual_grinder->day_cost().carried_usd, 0);
  EXPECT_EQ(log.count_containing("[beta] ⛔"), 0u);

  // A later start of the same grinders reads nothing: their ledgers count on.
  stop_sessions(sessions(), log.callback());
  for (const auto& s : sessions()) s.dual_grinder->join_worker();
  start_sessions(sessions(), settings(0.2, false), log.callback(), nullptr, history({{"0xB", 5.0}}));
  EXPECT_EQ(reads.size(), 1u);
  EXPECT_TRUE(session("0xB").dual_grinder->running());
}

TEST_F(DailyLimits, AHistoryThatCannotBeReadIsToldAndTheStartGoesOn) {
  const DayCostReader broken = [](std::int64_t) -> std::unordered_map<std::string, double> {
    throw std::runtime_error("database disk image is malformed");
  };
  EXPECT_EQ(start_sessions(sessions(), settings(0.2, false), log.callback(), nullptr, broken), 2);
  EXPECT_EQ(log.count_containing("⚠️ 无法读取今日（UTC）此前的成本：database disk image is malformed"), 1u)
      << log.text();
  for (const auto& s : sessions()) EXPECT_TRUE(s.dual_grinder->running());
}

// The accounts a daily limit stopped start again after the next UTC midnight
// only with the setting on, and not when the user started them since.
TEST_F(DailyLimits, RestartsComeTheNextUtcDayForWhatADailyLimitStopped) {
  struct Case {
    const char* what;
    bool restart_setting;
    bool user_starts_again;  // the same day, then stops it
    bool logged_out;
    std::vector<std::string> due_next_day;
  };
  const Case cases[] = {
      {"setting on: both, its own limit and the fleet's", true, false, false, {"0xA", "0xB"}},
      {"setting off: they stay stopped", false, false, false, {}},
      {"started by the user since: not again", true, true, false, {"0xA"}},
      {"logged out: forgotten", true, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NextDayRestarts restarts;
    // Alpha stops at once by its own limit (carried), beta is stopped by the fleet.
    start_sessions(sessions(), settings(0.2, c.restart_setting), log.callback(), nullptr, history({{"0xA", 0.3}}));
    const SessionRecord alpha = session("0xA");
    const SessionRecord beta = session("0xB");
    alpha.dual_grinder->join_worker();
    const double now = ManualClock().wall_time();
    restarts.note_fleet_stop({alpha, beta}, now);  // alpha no longer runs: not the fleet's
    ASSERT_TRUE(beta.dual_grinder->running());
    EXPECT_TRUE(restarts.due(sessions(), now).empty());  // beta's stop is still under way: kept
    stop_sessions({beta}, log.callback());
    beta.dual_grinder->join_worker();
    if (c.user_starts_again) {
      start_sessions({beta}, settings(0.2, c.restart_setting), log.callback());
      stop_sessions({beta}, log.callback());
      beta.dual_grinder->join_worker();
    }
    if (c.logged_out) {
      restarts.due(sessions(), now + 3600);
      manager->logout_all_accounts();
      ASSERT_TRUE(manager->authenticate_account("0xA").success);
      ASSERT_TRUE(manager->authenticate_account("0xB").success);
    }
    EXPECT_TRUE(restarts.due(sessions(), utc_day_start(now) + kDay - 1).empty());  // still the same day

    std::vector<std::string> due;
    for (const SessionRecord& s : restarts.due(sessions(), utc_day_start(now) + kDay)) due.push_back(s.wallet_address);
    EXPECT_EQ(due, c.due_next_day);
    EXPECT_TRUE(restarts.due(sessions(), utc_day_start(now) + kDay + 1).empty());  // given once

    manager->logout_all_accounts();
    ASSERT_TRUE(manager->authenticate_account("0xA").success);
    ASSERT_TRUE(manager->authenticate_account("0xB").success);
  }
}

// The cost-per-1,000-points stop is no daily limit: never restarted.
TEST_F(DailyLimits, AStopThatIsNoDailyLimitIsNeverRestarted) {
  NextDayRestarts restarts;
  GrinderSettings with_restart = settings(0, true);
  start_sessions(sessions(), with_restart, log.callback());
  stop_sessions(sessions(), log.callback());  // the user's stop
  for (const auto& s : sessions()) s.dual_grinder->join_worker();
  const double now = ManualClock().wall_time();
  EXPECT_TRUE(restarts.due(sessions(), now).empty());
  EXPECT_TRUE(restarts.due(sessions(), now + 2 * kDay).empty());
}

TEST(FleetCosts, ReadEachGrindersDayCostRunStateAndFleetLimit) {
  ScopedPrintCapture quiet;
  auto clock = std::make_shared<ManualClock>(kNow);
  auto exchange = std::make_shared<FakeExchange>(clock);
  SessionRecord with_grinder;
  with_grinder.dual_grinder = std::make_shared<DualCampaignGrinder>(exchange, "alpha", clock);
  GrinderSettings settings;
  settings.fleet_max_daily_loss_usd = 25;
  with_grinder.dual_grinder->update_settings(settings);
  ASSERT_TRUE(with_grinder.dual_grinder->carry_day_cost(kToday, 1.5));
  SessionRecord without_grinder;

  const std::vector<FleetAccountCost> costs = fleet_costs({with_grinder, without_grinder});
  ASSERT_EQ(costs.size(), 1u);
  EXPECT_EQ(costs[0].cost.day_start, kToday);
  EXPECT_DOUBLE_EQ(costs[0].cost.total_usd(), 1.5);
  EXPECT_FALSE(costs[0].running);
  EXPECT_DOUBLE_EQ(costs[0].limit_usd, 25);
}

}  // namespace
}  // namespace campaign_desk::testing

// The session registry: login records, logout, re-login, grinder start and
// stop through the registry, statistics, and the effective-settings rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "accounts/effective_settings.h"
#include "accounts/session_actions.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

// The accounts added in these tests share this one key, so they differ by name, wallet address and
// proxy.
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";


// Polls up to 2000 times with a 5 ms sleep between looks, so a condition that stays false costs
// about ten seconds plus its own run time. The last look comes after the final sleep, so a change
// during that sleep still counts.
bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Gives a test its own manager over a StoreFolder file, with three accounts added and none logged
// in. The fixture and the manager share `logins`: a test makes a sign-in fail by adding the wallet
// to `failing`, and reads the calls a grinder made from the wallet's fake exchange.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    diag::set_stderr_enabled(false);
    manager = std::make_unique<AccountManager>(folder.file, logins);
    manager->add_account("alpha", "0xA", kKey);
    // Beta alone has a proxy, so the login test can compare credentials with and without one.
    manager->add_account("beta", "0xB", kKey, "bsc", "socks5://u:p@127.0.0.1:1080");
    manager->add_account("gamma", "0xC", kKey);
  }
  void TearDown() override {
    // The records are copied before the logout, which empties the registry; afterwards the worker
    // threads could not be reached through the manager. The joins follow the logout because it is
    // the logout that stops a grinder still running.
    const auto sessions = manager->get_all_sessions();
    manager->logout_all_accounts();
    for (const auto& session : sessions) session.dual_grinder->join_worker();
    // This switch outlives the test, so it is turned back on, and only after the joins, when the
    // workers can write nothing more.
    diag::set_stderr_enabled(true);
  }

  // The count is cumulative from the creation of the wallet's fake exchange, so a test about one
  // action takes a reading before and after it.
  std::size_t cancels(const std::string& wallet) { return logins->exchange_of(wallet)->count("cancel_all_orders"); }

  // Members are destroyed in reverse order: the manager goes first, while the login factory and
  // the folder it was built from still exist.
  StoreFolder folder;
  std::shared_ptr<FakeLogins> logins = std::make_shared<FakeLogins>();
  std::unique_ptr<AccountManager> manager;
};

TEST_F(Sessions, UnknownWalletGivesItsRecordAndPrintsNothing) {
  ScopedPrintCapture printed;
  const LoginResult result = manager->authenticate_account("0xNobody");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "账户不存在: 0xNobody");
  // An unknown wallet is an ordinary result, not a caught exception, so there is no traceback,
  // unlike a sign-in that fails.
  EXPECT_FALSE(result.traceback);
  EXPECT_EQ(printed.text(), "");
}

TEST_F(Sessions, LoginStoresTheSessionAndSetsTheFlag) {
  ScopedPrintCapture printed;  // the figures fetched at login print without a log callback
  const LoginResult result = manager->authenticate_account("0xB");
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.result["alias"], "alias-beta");
  EXPECT_TRUE(manager->get_account("0xB")->is_active);
  const auto session = manager->get_session("0xB");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->account.name, "beta");
  // Login builds the grinder but leaves it idle; start_grinder is a separate step.
  EXPECT_FALSE(session->dual_grinder->running());
  // The proxy map holds the same URL for both schemes; no proxy means no map.
  const auto& beta = logins->credentials.back();
  ASSERT_TRUE(beta.proxy);
  EXPECT_EQ(*beta.proxy, (ProxyMap{{"http", "socks5://u:p@127.0.0.1:1080"}, {"https", "socks5://u:p@127.0.0.1:1080"}}));
  ASSERT_TRUE(manager->authenticate_account("0xA").success);
  // The second login appended its own credentials, so `back()` now describes 0xA, which has no
  // proxy.
  EXPECT_FALSE(logins->credentials.back().proxy);
  // The figures were fetched once at login.
  EXPECT_EQ(logins->exchange_of("0xB")->count("get_maker_points"), 1u);
}

TEST_F(Sessions, FailedLoginChangesNothingAndPrintsTwoLines) {
  logins->failing.insert("0xA");
  ScopedPrintCapture printed;
  const LoginResult result = manager->authenticate_account("0xA");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "401 Unauthorized: bad signature");
  ASSERT_TRUE(result.traceback);
  // The expected text is built from the result's own traceback. This pins the headings, their
  // order and the line ends without fixing what the stack trace says.
  EXPECT_EQ(printed.text(), "认证失败详情: 401 Unauthorized: bad signature\n堆栈跟踪:\n" + *result.traceback + "\n");
  EXPECT_FALSE(manager->get_session("0xA"));
  EXPECT_FALSE(manager->get_account("0xA")->is_active);
}

TEST_F(Sessions, FailedReLoginLeavesTheRunningSessionAlone) {
  ScopedPrintCapture quiet;
  ASSERT_TRUE(manager->authenticate_account("0xA").success);
  ASSERT_TRUE(manager->start_grinder("0xA", global_settings()));
  // The pointer is kept to compare identity: a running grinder alone would not show whether it is
  // the old one or a replacement that was started.
  const auto before = manager->get_session("0xA")->dual_grinder;
  // The failure is switched on after the first login, so only the re-login meets it.
  logins->failing.insert("0xA");
  EXPECT_FALSE(manager->authenticate_account("0xA").success);
  EXPECT_EQ(manager->get_session("0xA")->dual_grinder, before);
  EXPECT_TRUE(before->running());
  EXPECT_TRUE(manager->get_account("0xA")->is_active);
}

// A successful re-login swaps the session for a new one with an idle grinder. The old run must be
// stopped, or two grinders could trade the same wallet with only the new one reachable through the
// registry.
TEST_F(Sessions, ReLoginOfARunningAccountStopsTheOldGrinderAndKeepsItsPlace) {
  ScopedPrintCapture quiet;
  ASSERT_TRUE(manager->authenticate_account("0xA").success);
  ASSERT_TRUE(manager->authenticate_account("0xB").success);
  ASSERT_TRUE(manager->start_grinder("0xA", global_settings()));
  // This copy keeps the old grinder reachable once the registry holds its replacement.
  const auto old_grinder = manager->get_session("0xA")->dual_grinder;
  ASSERT_TRUE(manager->authenticate_account("0xA").success);
  const auto sessions = manager->get_all_sessions();
  ASSERT_EQ(sessions.size(), 2u);
  // 0xA logged in first and stays at index 0; removing and appending the entry would put 0xB there
  // instead.
  EXPECT_EQ(sessions[0].wallet_address, "0xA") << "a replaced entry keeps its place";
  EXPECT_NE(sessions[0].dual_grinder, old_grinder);
  EXPECT_FALSE(old_grinder->running());
  // TearDown joins only the grinders still in the registry, so the replaced one is joined here.
  old_grinder->join_worker();
  int running = 0;
  for (const auto& session : sessions) running += session.dual_grinder->running() ? 1 : 0;
  EXPECT_EQ(running, 0) << "exactly the old run was stopped, and nothing new started";
}

TEST_F(Sessions, LogoutStopsOnlyARunningGrinder) {
  ScopedPrintCapture quiet;
  // Without an entry nothing changes, not even a stale flag.
  manager->update_account("0xC", [](AccountInfo& account) { account.is_active = true; });
  // 0xC has the flag but no session, so logout finds no entry and leaves the flag as it is.
  manager->logout_account("0xC");
  EXPECT_TRUE(manager->get_account("0xC")->is_active);

  ASSERT_TRUE(manager->authenticate_account("0xA").success);
  ASSERT_TRUE(manager->authenticate_account("0xB").success);
  ASSERT_TRUE(manager->start_grinder("0xA", global_settings()));
  // The worker has set the leverage and begun its passes.
  ASSERT_TRUE(wait_until([&] { return logins->exchange_of("0xA")->count("set_leverage") > 0; }));
  // Read while the worker is running, because its own cancels may already be in the count.
  const std::size_t cancels_before = cancels("0xA");
  const auto running = manager->get_session("0xA")->dual_grinder;
  manager->logout_account("0xA");
  EXPECT_FALSE(running->running());
  // At least one more, not exactly one: the worker may cancel on its own thread in the same
  // moment. The cancel made by stop is already recorded when logout returns.
  EXPECT_GE(cancels("0xA"), cancels_before + 1) << "stop cancels the orders on the caller's thread";
  EXPECT_FALSE(manager->get_session("0xA"));
  EXPECT_FALSE(manager->get_account("0xA")->is_active);

  manager->logout_account("0xB");  // idle: no stop, so no cancel
  EXPECT_EQ(cancels("0xB"), 0u);
  EXPECT_FALSE(manager->get_account("0xB")->is_active);
  // Logout took this grinder out of the registry, so TearDown will not find it to join.
  running->join_worker();
}

TEST_F(Sessions, RemoveOfALoggedInAccountLogsItOutFirst) {
  ScopedPrintCapture quiet;
  ASSERT_TRUE(manager->authenticate_account("0xA").success);
  ASSERT_TRUE(manager->start_grinder("0xA", global_settings()));
  // Taken before the removal, after which neither the session nor the account can be looked up.
  const auto grinder = manager->get_session("0xA")->dual_grinder;
  EXPECT_TRUE(manager->remove_account("0xA"));
  EXPECT_FALSE(grinder->running());
  EXPECT_FALSE(manager->get_session("0xA"));
  EXPECT_FALSE(manager->get_account("0xA"));
  grinder->join_worker();
}

TEST_F(Sessions, StartAndStopThroughTheRegistry) {
  ScopedPrintCapture printed;
  // With no session, start and stop report false instead of throwing, and the statistics are empty
  // although three accounts exist.
  EXPECT_FALSE(manager->start_grinder("0xA", global_settings()));
  EXPECT_FALSE(manager->stop_grinder("0xA"));
  EXPECT_TRUE(manager->get_all_stats().empty());
  for (const char* wallet : {"0xA", "0xB", "0xC"}) ASSERT_TRUE(manager->authenticate_account(wallet).success);
  EXPECT_EQ(manager->stop_all_grinders(), 3) << "idle grinders count as stopped";

  // One account's order size is not a number: it fails, the others start.
  manager->update_account("0xB", [](AccountInfo& account) { account.strategy_order_size = "abc"; });
  printed.text();
  EXPECT_EQ(manager->start_all_grinders(global_settings()), 2);
  EXPECT_NE(printed.text().find("启动账户 0xB 失败："), std::string::npos) << printed.text();
  const auto stats = manager->get_all_stats();
  // Statistics follow the sessions, not the running grinders, so 0xB keeps its place at index 1
  // with `running` false.
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0].name, "alpha");
  EXPECT_EQ(stats[0].wallet, "0xA");
  EXPECT_TRUE(stats[0].running);
  EXPECT_FALSE(stats[1].running);
  // The stop count is again three with two grinders running, because 0xB is counted although its
  // start failed.
  EXPECT_EQ(manager->stop_all_grinders(), 3);
  for (const auto& session : manager->get_all_sessions()) session.dual_grinder->join_worker();
}

TEST_F(Sessions, AStartNeverRunsAfterItsLogout) {
  ScopedPrintCapture quiet;
  ASSERT_TRUE(manager->authenticate_account("0xA").success);
  // A copy of the record, as a caller of start_sessions holds it: it still points to the grinder
  // after the registry has dropped the entry.
  const SessionRecord session = *manager->get_session("0xA");
  manager->logout_account("0xA");
  // Logout closes the grinder for good, even one that was idle. Otherwise a start working from an
  // older copy of the sessions would run a grinder that the registry can no longer stop.
  EXPECT_THROW(AccountManager::start_session(session, global_settings()), std::runtime_error);
  EXPECT_FALSE(session.dual_grinder->running());

  // Start and logout racing: whatever the order, nothing runs afterwards.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(manager->authenticate_account("0xA").success);
    const SessionRecord racing = *manager->get_session("0xA");
    // Two outcomes are allowed: the start wins and the logout stops it, or the logout wins and the
    // start throws. The exception is caught inside the thread, since one leaving a thread function
    // ends the process.
    std::thread starter([&] {
      try {
        AccountManager::start_session(racing, global_settings());
      } catch (const std::runtime_error&) {
      }
    });
    manager->logout_account("0xA");
    // The join comes before the check; otherwise the start might still be under way when `running`
    // is read.
    starter.join();
    EXPECT_FALSE(racing.dual_grinder->running()) << "round " << round;
    // Every round makes a new grinder that logout removes, so its worker is joined here before the
    // next login.
    racing.dual_grinder->join_worker();
  }
}

// Five threads share the manager. Two have a fixed number of rounds; the other three start, stop
// and read in a loop until `done`, so they overlap the whole series of logins and logouts.
TEST_F(Sessions, LoginStartStopLogoutAndStatisticsFromManyThreadsAtOnce) {
  ScopedPrintCapture quiet;
  const std::vector<std::string> wallets = {"0xA", "0xB", "0xC"};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Thirty rounds over three wallets log each in ten times, often while its earlier session is
    // being started, stopped or logged out.
    for (int round = 0; round < 30; ++round) manager->authenticate_account(wallets[round % 3]);
  });
  threads.emplace_back([&] {
    while (!done) start_sessions(manager->get_all_sessions(), settings_from_json(global_settings()), [](const std::string&) {});
  });
  threads.emplace_back([&] {
    while (!done) stop_sessions(manager->get_all_sessions(), [](const std::string&) {});
  });
  threads.emplace_back([&] {
    for (int round = 0; round < 30; ++round) {
      // The offset of one aims at the next wallet: round 0 logs in 0xA here while the other thread
      // logs out 0xB, and the pairing drifts as their speeds differ.
      manager->logout_account(wallets[(round + 1) % 3]);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  threads.emplace_back([&] {
    while (!done) {
      for (const auto& entry : manager->get_all_stats()) EXPECT_FALSE(entry.wallet.empty());
      for (const auto& account : manager->get_all_accounts()) EXPECT_FALSE(account.name.empty());
    }
  });
  // Threads 0 and 3 end by themselves and are joined first. The other three wait for `done`, so
  // joining one of them before it is set would hang.
  threads[0].join();
  threads[3].join();
  done = true;
  for (auto& thread : threads) {
    // The two threads joined above are no longer joinable, and joining them again would throw.
    if (thread.joinable()) thread.join();
  }
  // The flags say exactly who has a session.
  for (const auto& account : manager->get_all_accounts())
    EXPECT_EQ(account.is_active, manager->get_session(account.wallet_address).has_value()) << account.wallet_address;
}

// A delete racing logins of the same account: whichever comes first, no
// session may outlive its account (else "start all" would run an account
// nobody can see or log out).
TEST_F(Sessions, NoSessionOutlivesADeleteThatRacesLogins) {
  ScopedPrintCapture quiet;
  constexpr int kRounds = 150;
  constexpr int kLoginThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    // A new wallet for each round, so a session left by an earlier round cannot be mistaken for
    // one of this round.
    const std::string wallet = "0xRace" + std::to_string(round);
    ASSERT_TRUE(manager->add_account("race", wallet, kKey, "bsc", "", false));
    // `ready` and `go` form a starting gate: the five threads count themselves in and spin until
    // released together. Without it the first thread could finish before the last was created, and
    // there would be no race.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kLoginThreads; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (!go) std::this_thread::yield();
        // Twelve logins in total per round. The results are ignored because a login after the
        // delete fails rightly, while one before it may succeed.
        for (int attempt = 0; attempt < 3; ++attempt) manager->authenticate_account(wallet);
      });
    }
    // The delete waits a varying number of yields: none in round 0, 100 in round 9 (9 % 7 = 2), at
    // most 300.
    threads.emplace_back([&] {
      ++ready;
      while (!go) std::this_thread::yield();
      // Spread the delete over the logins' whole span.
      for (int spin = 0; spin < round % 7 * 50; ++spin) std::this_thread::yield();
      // Only this thread removes the wallet, so the removal must succeed wherever it falls among
      // the logins.
      EXPECT_TRUE(manager->remove_account(wallet));
    });
    while (ready < kLoginThreads + 1) std::this_thread::yield();
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(manager->get_session(wallet)) << "round " << round;
    EXPECT_FALSE(manager->get_account(wallet));
  }
  for (const auto& session : manager->get_all_sessions())
    EXPECT_TRUE(manager->get_account(session.wallet_address)) << session.wallet_address;
}

TEST(EffectiveSettings, EveryPresentOverrideCountsAsTheRecordHoldsIt) {
  AccountInfo account;
  // A record without overrides leaves the global settings exactly as they were.
  EXPECT_EQ(effective_settings(global_settings(), account), global_settings());

  // Zero is a value that is present, not an absent one. has_custom ignores it, but the merge
  // copies it, so the two rules must not be swapped for each other.
  account.strategy_reorder_delay = 0;
  account.strategy_bps_target = 0.0;
  EXPECT_FALSE(account.has_custom()) << "zero overrides are not a custom strategy";
  account.strategy_order_size = "0.005";
  const Json settings = effective_settings(global_settings(), account);
  EXPECT_EQ(settings["reorder_delay"], 0) << "yet they reach the grinder";
  EXPECT_EQ(settings["order_size"], "0.005");
  EXPECT_EQ(settings["bps_target"], 0.0);
  EXPECT_EQ(settings["leverage"], 10) << "keys without an override come from the global settings";

  // A key missing from the global settings is added; the global set is untouched.
  Json partial = global_settings();
  partial.erase("order_size");
  const Json added = effective_settings(partial, account);
  EXPECT_EQ(added["order_size"], "0.005");
  EXPECT_FALSE(partial.contains("order_size"));
}

// The tab's start and apply lay the overrides over the typed settings; the
// account manager lays them over a keyword set: both give the same.
TEST(EffectiveSettings, TheTypedAndTheKeywordFormsAgree) {
  // Two of the overrides are zero, so the forms are also compared where a present zero must
  // replace the global value.
  AccountInfo account;
  account.strategy_order_size = "0.010";
  account.strategy_leverage = 0;
  account.strategy_bps_target = 7.5;
  account.strategy_price_threshold = 2.0;
  account.strategy_close_cooldown = 90;
  account.strategy_reorder_delay = 15;
  account.strategy_volatility_threshold = 0.0;
  const GrinderSettings global = settings_from_json(global_settings());
  EXPECT_EQ(settings_json(effective_settings(global, account)), effective_settings(global_settings(), account));
  // With an empty record, the round trip through the typed settings must lose or change no key.
  EXPECT_EQ(settings_json(effective_settings(global, AccountInfo{})), global_settings());
}

// The strategy tab's row of a settings key, and the global settings of the
// tab's values as a keyword set.
std::size_t row(std::string_view key) { return static_cast<std::size_t>(strategy_setting(key)->tab->row); }
Json global_settings_from_options(const TabValues& options) { return settings_json(settings_from_tab_values(options)); }

TEST(GlobalSettings, OptionsConvertAsTheStrategyTabDoes) {
  TabValues options = default_tab_values();
  // Comparing the dumped text pins key order and number form as well as the values: 5.0 must not
  // become 5, and the order size stays a string with four decimals.
  EXPECT_EQ(global_settings_from_options(options).dump(),
            R"({"bps_target":5.0,"order_size":"0.0050","leverage":10,"reorder_interval":0,)"
            R"("price_adjust_threshold":1.0,"position_close_cooldown":300,"reorder_delay":30,"volatility_threshold":6.0,"post_only":false,)"
            R"("max_daily_loss_usd":0.0,"max_cost_per_1000_points":0.0,"requote_one_side":false,)"
            R"("usd_per_1000_points":1.0,)"
            R"("fleet_max_daily_loss_usd":0.0,"restart_next_utc_day":false})");
  // Whole options are cut, not rounded: leverage 12.7 gives 12. The cooldown is multiplied by 60
  // before the cut, so 2.99 minutes are 179.4 and give 179 seconds, and 0.01 minutes are 0.6 and
  // give 0. A size of 0.00004 is too small for four decimals and reads "0.0000".
  const struct {
    double order_size, leverage, cooldown_minutes;
    const char* size_text;
    int leverage_value, cooldown_seconds;
  } cases[] = {{2, 12.7, 2.99, "2.0000", 12, 179}, {0.00004, 1, 0.5, "0.0000", 1, 30}, {0.005, 100, 0.01, "0.0050", 100, 0}};
  for (const auto& c : cases) {
    options[row("order_size")] = c.order_size;
    options[row("leverage")] = c.leverage;
    options[row("position_close_cooldown")] = c.cooldown_minutes;
    const Json settings = global_settings_from_options(options);
    EXPECT_EQ(settings["order_size"], c.size_text);
    EXPECT_EQ(settings["leverage"], c.leverage_value);
    EXPECT_EQ(settings["position_close_cooldown"], c.cooldown_seconds);
  }
}

// A whole-number option cut outside the 64-bit range would be undefined
// when converted: such a value is refused as an option that is not a number.
TEST(GlobalSettings, WholeNumbersBeyondSixtyFourBitsAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Doubles just below 2^63 are 1024 apart, so the last accepted value is 2^63 - 1024 and the next
  // double is already refused. Infinities and NaN are refused in the same way.
  const struct {
    double interval;
    std::optional<std::int64_t> converted;  // nothing: refused
  } cases[] = {
      {9.2e18, 9200000000000000000},
      {-9.2e18, -9200000000000000000},
      {9.223372036854775e18, 9223372036854774784},  // the largest double below 2^63
      {9.223372036854775808e18, std::nullopt},      // 2^63
      {1e19, std::nullopt},
      {-1e19, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {nan, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    TabValues options = default_tab_values();
    options[row("reorder_interval")] = c.interval;
    if (!c.converted) {
      try {
        global_settings_from_options(options);
        ADD_FAILURE() << "taken";
      } catch (const std::invalid_argument& error) {
        // `rfind` with position 0 tests that the message begins with this text; the refused value
        // that follows it is left open.
        EXPECT_EQ(std::string(error.what()).rfind("expected floating-point number but got", 0), 0u) << error.what();
      }
      continue;
    }
    EXPECT_EQ(global_settings_from_options(options)["reorder_interval"], *c.converted);
  }
  // The other whole options take the same path, the quiet period after × 60.
  TabValues options = default_tab_values();
  // The minutes alone would fit in 64 bits; only the product with 60 exceeds about 9.22e18. The
  // range check must therefore follow the multiplication.
  options[row("position_close_cooldown")] = 1.6e17;  // 9.6e18 seconds
  EXPECT_THROW(global_settings_from_options(options), std::invalid_argument);
  // Starting again from the defaults keeps the refused cooldown from causing the throw expected
  // for leverage.
  options = default_tab_values();
  options[row("leverage")] = nan;
  EXPECT_THROW(global_settings_from_options(options), std::invalid_argument);
}

// A login factory that holds each sign-in a moment and counts how many run at once.
class CountingLogins : public SessionFactory {
 public:
  LoginObjects log_in(const LoginCredentials& account, std::string& failed_step) override {
    // The increment returns this thread's own new count, so two logins entering together see
    // different numbers.
    const int now = ++in_flight;
    // Raises the maximum without a lock. A failed exchange loads the current maximum into `seen`,
    // so the loop goes on only while `now` is still larger.
    for (int seen = most_at_once.load(); now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
    }
    // The pause makes the logins overlap; without it, one could end before the next began and the
    // peak would stay below the number of workers.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --in_flight;
    return inner.log_in(account, failed_step);
  }

  FakeLogins inner;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_at_once{0};
};

TEST(LoginBatch, RunsAtMostFiveLoginsAtOnceAndReportsEachWallet) {
  // This test does without the fixture, so it switches stderr off itself and on again at the end.
  diag::set_stderr_enabled(false);
  StoreFolder folder;
  auto logins = std::make_shared<CountingLogins>();
  logins->inner.failing.insert("0x3");
  AccountManager manager(folder.file, logins);
  std::vector<std::string> wallets;
  // Twelve wallets are more than two full sets of five, so some logins must wait for a free
  // worker.
  for (int i = 0; i < 12; ++i) {
    wallets.push_back("0x" + std::to_string(i));
    manager.add_account("account " + std::to_string(i), wallets.back(), kKey);
  }

  // The callbacks may run on several login workers at once, so the lists are changed under a lock.
  std::mutex mutex;
  std::vector<std::string> succeeded, failed;
  LoginBatchCallbacks callbacks;
  callbacks.log = [](const std::string&) {};
  callbacks.on_success = [&](const std::string& wallet) {
    std::lock_guard lock(mutex);
    succeeded.push_back(wallet);
  };
  callbacks.on_failure = [&](const std::string& wallet, const std::string&) {
    std::lock_guard lock(mutex);
    failed.push_back(wallet);
  };
  // The lists are read without the lock below, which relies on this call returning after the last
  // callback.
  run_login_batch(manager, wallets, callbacks);

  // Equality tests both sides: no more than the limit, and the limit really reached, so the logins
  // do not run one after another.
  EXPECT_EQ(logins->most_at_once.load(), static_cast<int>(kLoginWorkers));
  EXPECT_EQ(succeeded.size(), 11u);
  // The one failure is reported by wallet and does not stop the other eleven logins. Successes are
  // only counted, because they may arrive in a different order.
  EXPECT_EQ(failed, std::vector<std::string>{"0x3"});
  EXPECT_EQ(manager.get_all_sessions().size(), 11u);
  manager.logout_all_accounts();
  diag::set_stderr_enabled(true);
}

}  // namespace
}  // namespace campaign_desk::testing

// Forty accounts quoting at once against the sandbox exchange with its
// request limits in force, over real TLS. On one egress the budget they share
// keeps them within the exchange's limit for their source address; on four
// egresses (proxies leaving from loopback addresses of their own) each
// carries a quarter of the requests and none is refused. Either way the stop
// leaves no order and no position behind.
//
// The grinders run in real time: each test logs in, waits until every
// account quotes both sides, watches a steady window of 20 seconds and
// stops, about 40 seconds in all.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "accounts/account_manager.h"
#include "accounts/effective_settings.h"
#include "accounts/egress_planning.h"
#include "accounts/session_actions.h"
#include "accounts/stop_check.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "exchange/request_budget.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/proxies.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_log.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// Measures the same fleet from two sides: the exchange counts what it accepted and refused for
// each source address and wallet, and the grinders count the refusals they met. A test adds the
// accounts with their proxies, logs in and starts them, takes the steady window and then stops
// everything, in that order. The helpers contain fatal checks that end only the helper itself, so
// the tests ask HasFailure before they go on. The accounts differ between the tests only in their
// proxy URLs, which decide the egress and so the budget they draw on.
constexpr int kAccounts = 40;
constexpr int kFirstWallet = 300;  // test wallet indices of the accounts
constexpr auto kQuotingWait = 60s;
constexpr auto kSteadyWindow = 20s;
constexpr auto kStopBase = 10s;

// Holds both views of one window, so that a refusal can be looked for in the exchange's counts and
// in the grinders' own.
struct Window {
  sandbox::RateLimitReport report;
  std::int64_t grinder_refusals = 0;  // the 429s the grinders met in the window
};

class RateLimitsAgainstSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forty accounts would flood the test output with diagnostics; TearDown switches them on again
    // for the tests that follow.
    diag::set_stderr_enabled(false);
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;  // a still market: the window sees the loops' polling, no re-quotes
    ASSERT_TRUE(settings.rate_limits.enabled) << "the exchange's limits are in force by default";
    // The exchange has to exist before the manager, because the client settings of the session
    // factory are taken from it.
    exchange = std::make_unique<sandbox::SandboxExchange>(settings);
    exchange->set_mark_price("BTC-USD", 100000.0);
    manager = std::make_unique<AccountManager>(
        std::filesystem::path(dir.path()) / "accounts.json",
        std::make_shared<ExchangeSessionFactory>(testing::sandbox_client_settings(*exchange)));
  }

  // Runs after a failed check too, so it stops the sessions itself even though a passing test has
  // done so already. The workers are awaited before the logout, so that none is still using its
  // session.
  void TearDown() override {
    const auto sessions = manager->get_all_sessions();
    stop_sessions(sessions, log.callback());
    wait_for_grinder_workers(sessions, 20s);
    manager->logout_all_accounts();
    diag::set_stderr_enabled(true);
  }

  // The accounts, each with the proxy URL `proxy_of` gives it ("" for none).
  void add_accounts(const std::function<std::string(int)>& proxy_of) {
    // Wallet address and key come from the same index, so they belong together. The accounts are
    // not saved one by one, as the test needs them in memory only.
    for (int i = 0; i < kAccounts; ++i) {
      const std::string wallet = testing::SandboxRawClient::wallet_address(kFirstWallet + i);
      ASSERT_TRUE(manager->add_account(fmt::format("限额{:02}", i), wallet, testing::test_wallet_key(kFirstWallet + i),
                                       "bsc", proxy_of(i), /*save=*/false));
      wallets.push_back(wallet);
    }
  }

  void log_in_and_start() {
    // The error callback may be called from several logins at once, so the list is guarded by a
    // mutex.
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    run_login_batch(*manager, wallets,
                    LoginBatchCallbacks{log.callback(), [&](const std::string& wallet, const std::string& error) {
                                          std::lock_guard lock(failures_mutex);
                                          failures.push_back(wallet + ": " + error);
                                        }});
    // The message is built only when the check fails, so front() is not reached with an empty
    // list.
    ASSERT_TRUE(failures.empty()) << failures.size() << " logins failed, the first: " << failures.front();
    ASSERT_EQ(manager->session_count(), static_cast<std::size_t>(kAccounts));
    ASSERT_EQ(start_sessions(manager->get_all_sessions(), default_global_settings(),
                             log.callback()),
              kAccounts);
  }

  // An account counts only with a bid and an ask active at the same moment; one side alone is not
  // quoting in the sense of these tests.
  int accounts_quoting_both_sides() const {
    int quoting = 0;
    for (const auto& session : manager->get_all_sessions()) {
      const GrinderStats stats = session.dual_grinder->get_stats();
      if (stats.bid_active && stats.ask_active) ++quoting;
    }
    return quoting;
  }

  // The grinders' counters run on from their start, so this sum means something for a window only
  // as the difference of two readings.
  std::int64_t grinder_refusals() const {
    std::int64_t refused = 0;
    for (const auto& session : manager->get_all_sessions()) refused += session.dual_grinder->activity().refused_requests;
    return refused;
  }

  // Once every account quotes both sides: what the exchange saw over the
  // steady window.
  Window steady_window() {
    const auto started = std::chrono::steady_clock::now();
    const bool all_quoting = wait_until([&] { return accounts_quoting_both_sides() == kAccounts; }, kQuotingWait);
    // The function returns a value, which rules out googletest's fatal checks here. It records the
    // failure and returns an empty window, and the caller stops at HasFailure.
    EXPECT_TRUE(all_quoting) << accounts_quoting_both_sides() << " of " << kAccounts
                             << " accounts quote both sides\n" << budget_lines() << log.text();
    if (!all_quoting) return {};
    std::printf("[ quoting  ] all %d accounts quote both sides after %.1f s\n", kAccounts,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // Logins and the first quotes come in a burst. The earlier refusals are noted and the
    // exchange's counts set to zero, so that the window holds steady traffic only.
    const std::int64_t refusals_before = grinder_refusals();
    exchange->reset_rate_limit_counts();
    std::this_thread::sleep_for(kSteadyWindow);
    // Braced initialisers are evaluated from left to right, so the exchange's report is taken
    // first and the grinders' refusals directly after it.
    Window window{exchange->rate_limit_report(), grinder_refusals() - refusals_before};
    // Looked at again after the window, because an account starved of turns could have lost its
    // quotes meanwhile.
    EXPECT_EQ(accounts_quoting_both_sides(), kAccounts) << "the accounts go on quoting within their budgets";
    return window;
  }

  // Used as failure text and in the printed summary: it shows for each egress how many turns were
  // granted and how long the longest wait was, which tells a budget that is too tight from an
  // exchange that refuses.
  std::string budget_lines() const {
    std::ostringstream lines;
    for (const EgressPlan& egress : manager->request_budgets()->plan()) {
      lines << fmt::format("egress {}: {} accounts, {} turns, {} refused, {} timed out, longest wait {} ms\n",
                           egress.name, egress.accounts, egress.figures.granted, egress.figures.refused,
                           egress.figures.timed_out,
                           std::chrono::duration_cast<std::chrono::milliseconds>(egress.figures.longest_wait).count());
    }
    return lines.str();
  }

  static std::string report_lines(const Window& window) {
    std::ostringstream lines;
    for (const auto& [source, counts] : window.report.sources)
      lines << fmt::format("source {}: {} accepted, {} refused per IP, {} refused per wallet\n", source,
                           counts.accepted, counts.refused_per_ip, counts.refused_per_wallet);
    lines << fmt::format("grinders met {} refusals\n", window.grinder_refusals);
    return lines.str();
  }

  // Every account kept polling through the window: none went without turns
  // while the others took its egress's share (about one request a second
  // each at full pace; a quarter of that is plenty).
  void expect_every_account_served(const Window& window) const {
    // 20 seconds / 4 gives at least 5 accepted requests for each wallet.
    const std::uint64_t at_least = static_cast<std::uint64_t>(kSteadyWindow.count()) / 4;
    for (const auto& wallet : wallets) {
      // The report is keyed by lower-case addresses, so the wallet is converted before the lookup.
      const auto it = window.report.wallets.find(to_lower(wallet));
      // A wallet that the exchange never counted is taken as 0 and fails the check below under its
      // own name.
      const std::uint64_t accepted = it == window.report.wallets.end() ? 0 : it->second.accepted;
      EXPECT_GE(accepted, at_least) << wallet << ": its requests accepted in the window";
    }
  }

  static std::string to_lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // Stops every account as the program does and expects nothing left on
  // the exchange, by the stop's own check and by the exchange's books.
  void stop_all_and_expect_nothing_left() {
    const auto sessions = manager->get_all_sessions();
    const auto budgets = manager->request_budgets();
    // The allowed time is worked out from the base and the egress plan, since the final cancels
    // and checks also have to wait for turns in the shared budget. A fixed limit would not fit
    // both one egress and four.
    const auto timeout = stop_time_for(kStopBase, budgets->plan(), budgets->limits());
    const auto started = std::chrono::steady_clock::now();
    // The stop is asked of all sessions first, and only then are the workers awaited, so the
    // accounts wind down side by side.
    EXPECT_EQ(stop_sessions(sessions, log.callback()), kAccounts);
    const auto stopped = std::chrono::steady_clock::now();
    const StopOutcome outcome = finish_stop(sessions, timeout, log.callback());
    const auto seconds = [](auto duration) { return std::chrono::duration<double>(duration).count(); };
    std::printf("[ stopped  ] %d accounts in %.1f s: stops %.1f s, workers and check %.1f s (allowed %lld s)\n",
                kAccounts, seconds(std::chrono::steady_clock::now() - started), seconds(stopped - started),
                seconds(std::chrono::steady_clock::now() - stopped), static_cast<long long>(timeout.count()));
    // Gathers both ways a stop can fall short, workers that did not end and accounts with
    // something left, so that one failure message names them all.
    std::string unclean;
    for (const auto& name : outcome.unfinished) unclean += name + ": worker still running\n";
    for (const auto& account : outcome.left_behind) unclean += left_behind_line(account) + "\n";
    EXPECT_TRUE(outcome.clean()) << unclean << budget_lines() << log.text();

    // Asks the exchange's own books as well, so a stop check that wrongly reports success would
    // still be noticed.
    for (const auto& wallet : wallets) {
      const auto snapshot = exchange->account(wallet);
      ASSERT_TRUE(snapshot) << wallet;
      EXPECT_EQ(snapshot->open_orders.size(), 0u) << wallet;
      int open_positions = 0;
      // Positions with a quantity of zero may remain in the list, so entries are counted by
      // quantity and not by the size of the list.
      for (const auto& position : snapshot->positions)
        if (position.qty_units != 0) ++open_positions;
      EXPECT_EQ(open_positions, 0) << wallet;
    }
  }

  // Members are destroyed in reverse order: the manager goes before the exchange that its sessions
  // talk to, and the directory with the accounts file goes last.
  testing::TempDir dir;
  std::unique_ptr<sandbox::SandboxExchange> exchange;
  std::unique_ptr<AccountManager> manager;
  std::vector<std::string> wallets;
  testing::UserLog log;
  ScopedPrintCapture printed;
};

TEST_F(RateLimitsAgainstSandbox, FortyAccountsOnOneEgressStayWithinTheExchangesLimit) {
  add_accounts([](int) { return std::string(); });
  log_in_and_start();
  ASSERT_FALSE(HasFailure());

  const Window window = steady_window();
  ASSERT_FALSE(HasFailure());
  // Checked first because at() throws for an address that is missing.
  ASSERT_TRUE(window.report.sources.count("127.0.0.1")) << report_lines(window);
  const sandbox::RateLimitCounts& direct = window.report.sources.at("127.0.0.1");
  const std::uint64_t sent = direct.accepted + direct.refused();
  std::printf("[ window   ] %s", report_lines(window).c_str());
  std::printf("[ budgets  ] %s", budget_lines().c_str());
  EXPECT_GT(direct.accepted, 0u);
  // Multiplying by 100 keeps the comparison in whole numbers: of 800 requests sent, 8 refusals
  // pass (800 <= 800) and 9 do not (900 > 800).
  EXPECT_LE(direct.refused() * 100, sent) << "at most 1 % refused\n" << report_lines(window) << budget_lines();
  expect_every_account_served(window);

  stop_all_and_expect_nothing_left();
}

// A single refusal fails this test, unlike the one above, because with ten accounts to an egress
// the budget leaves room for all their requests.
TEST_F(RateLimitsAgainstSandbox, FortyAccountsOnFourEgressesAreNeverRefused) {
  const std::vector<std::string> outgoing = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<std::unique_ptr<testing::LocalProxy>> proxies;
  for (std::size_t p = 0; p < outgoing.size(); ++p)
    proxies.push_back(testing::LocalProxy::socks5("egress" + std::to_string(p), "egress-secret-" + std::to_string(p),
                                                  outgoing[p]));
  // 40 / 4 = 10 accounts to a proxy, so i / 10 sends accounts 0 to 9 through the first one and 30
  // to 39 through the last.
  const int per_egress = kAccounts / static_cast<int>(outgoing.size());
  add_accounts([&](int i) { return proxies[static_cast<std::size_t>(i / per_egress)]->url(); });
  log_in_and_start();
  ASSERT_FALSE(HasFailure());

  const Window window = steady_window();
  ASSERT_FALSE(HasFailure());
  std::printf("[ window   ] %s", report_lines(window).c_str());
  std::printf("[ budgets  ] %s", budget_lines().c_str());
  EXPECT_FALSE(window.report.sources.count("127.0.0.1")) << "every request leaves through its account's proxy\n"
                                                        << report_lines(window);
  std::uint64_t all = 0;
  for (const auto& [source, counts] : window.report.sources) all += counts.accepted + counts.refused();
  ASSERT_GT(all, 0u);
  for (const auto& address : outgoing) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(window.report.sources.count(address)) << report_lines(window);
    const sandbox::RateLimitCounts& source = window.report.sources.at(address);
    EXPECT_EQ(source.refused(), 0u) << report_lines(window) << budget_lines();
    // An even spread gives each address 0.25 of the requests; the bounds of 0.20 and 0.30 leave
    // room for differences in timing.
    const double share = static_cast<double>(source.accepted + source.refused()) / static_cast<double>(all);
    EXPECT_GE(share, 0.20) << report_lines(window);
    EXPECT_LE(share, 0.30) << report_lines(window);
  }
  EXPECT_EQ(window.grinder_refusals, 0) << report_lines(window);
  expect_every_account_served(window);

  stop_all_and_expect_nothing_left();
  // Read after the stop, so the search for proxy passwords covers the whole run from login to the
  // final check, in the user log and in the printed output.
  const std::string everything = log.text() + printed.text();
  for (std::size_t p = 0; p < outgoing.size(); ++p)
    EXPECT_EQ(everything.find("egress-secret-" + std::to_string(p)), std::string::npos);
}

}  // namespace
}  // namespace campaign_desk

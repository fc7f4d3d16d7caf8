// Sessions end to end: accounts from the accounts file signed in at the
// sandbox exchange over real TLS (one through a real proxy), started with
// their overrides over the global settings, stopped, logged out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "accounts/account_manager.h"
#include "accounts/effective_settings.h"
#include "accounts/session_actions.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "exchange/crypto/evm.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/proxies.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKeys[] = {"000000000000000000000000000000000000000000000000000000000000a11a",
                                 "000000000000000000000000000000000000000000000000000000000000b22b",
                                 "000000000000000000000000000000000000000000000000000000000000c33c"};

using testing::wait_until;

class Lines {
 public:
  UserLog log() {
    return [state = state_](const std::string& line) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(line);
    };
  }
  std::string text() const {
    std::lock_guard lock(state_->mutex);
    std::string all;
    for (const auto& line : state_->lines) all += line + "\n";
    return all;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class SessionsAgainstSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    diag::set_stderr_enabled(false);
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;
    exchange = std::make_unique<sandbox::SandboxExchange>(settings);
    exchange->set_mark_price("BTC-USD", 100000.0);
    const ExchangeSettings client = testing::sandbox_client_settings(*exchange);
    proxy = testing::LocalProxy::http_connect("desk", "proxy-secret-7");
    manager = std::make_unique<AccountManager>(std::filesystem::path(dir.path()) / "accounts.json",
                                               std::make_shared<ExchangeSessionFactory>(client));
    for (int i = 0; i < 3; ++i) {
      wallets.push_back(crypto::eip55_checksum_address(crypto::evm_address(kKeys[i])));
      ASSERT_TRUE(manager->add_account("账户" + std::to_string(i + 1), wallets[i], kKeys[i], "bsc",
                                       i == 1 ? proxy->url() : ""));
    }
  }

  void TearDown() override {
    const auto sessions = manager->get_all_sessions();
    stop_sessions(sessions, lines.log());
    wait_for_grinder_workers(sessions, 10s);
    manager->logout_all_accounts();
    diag::set_stderr_enabled(true);
  }

  std::size_t open_orders(const std::string& wallet) const {
    const auto account = exchange->account(wallet);
    return account ? account->open_orders.size() : 0;
  }

  testing::TempDir dir;
  std::unique_ptr<sandbox::SandboxExchange> exchange;
  std::unique_ptr<testing::LocalProxy> proxy;
  std::unique_ptr<AccountManager> manager;
  std::vector<std::string> wallets;
  Lines lines;
  ScopedPrintCapture printed;
};

TEST_F(SessionsAgainstSandbox, ThreeAccountsQuoteWithTheirOverridesAndLeaveNothingBehind) {
  manager->update_account(wallets[2], [](AccountInfo& account) { account.strategy_order_size = "0.012"; });

  std::vector<std::string> failures;
  std::mutex failures_mutex;
  run_login_batch(*manager, wallets,
                  LoginBatchCallbacks{lines.log(), [&](const std::string& wallet, const std::string& error) {
                                        std::lock_guard lock(failures_mutex);
                                        failures.push_back(wallet + ": " + error);
                                      }});
  ASSERT_TRUE(failures.empty()) << failures.front();
  ASSERT_EQ(manager->session_count(), 3u);
  for (const auto& wallet : wallets) EXPECT_TRUE(manager->get_account(wallet)->is_active);
  // The proxied account's requests went through the proxy.
  EXPECT_GT(exchange->account(wallets[1])->requests_seen, 0u);

  const GrinderSettings global = default_global_settings();
  ASSERT_EQ(start_sessions(manager->get_all_sessions(), global, lines.log()), 3);
  ASSERT_TRUE(wait_until([&] { return open_orders(wallets[0]) == 2 && open_orders(wallets[1]) == 2 &&
                                      open_orders(wallets[2]) == 2; }, 15s))
      << lines.text();
  for (int i = 0; i < 3; ++i) {
    const auto snapshot = exchange->account(wallets[i]);
    ASSERT_TRUE(snapshot);
    for (const auto& order : snapshot->open_orders) {
      EXPECT_EQ(order.qty_units, i == 2 ? 12 : 5) << "account " << i << ": only its own override counts";
    }
  }
  EXPECT_NE(lines.text().find("🚀 启动 账户3 (自定义策略)..."), std::string::npos) << lines.text();
  EXPECT_NE(lines.text().find("   订单: 0.012 BTC | BPS: 5.0 | 杠杆: 10x"), std::string::npos) << lines.text();

  const auto sessions = manager->get_all_sessions();
  EXPECT_EQ(stop_sessions(sessions, lines.log()), 3);
  EXPECT_TRUE(wait_for_grinder_workers(sessions, 10s).empty());
  manager->logout_all_accounts();
  for (const auto& wallet : wallets) {
    EXPECT_EQ(open_orders(wallet), 0u) << wallet;
    EXPECT_FALSE(manager->get_account(wallet)->is_active);
  }
  const std::string everything = lines.text() + printed.text();
  EXPECT_EQ(everything.find("proxy-secret-7"), std::string::npos);
  for (const char* key : kKeys) EXPECT_EQ(everything.find(key), std::string::npos);
}

TEST_F(SessionsAgainstSandbox, AWrongKeyFailsAndChangesNothing) {
  // The key of another wallet: the signature recovers to the wrong address.
  const std::string stranger = crypto::eip55_checksum_address(crypto::evm_address(
      "000000000000000000000000000000000000000000000000000000000000d44d"));
  ASSERT_TRUE(manager->add_account("wrong", stranger, kKeys[1]));
  const LoginResult result = manager->authenticate_account(stranger);
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(manager->get_session(stranger));
  EXPECT_FALSE(manager->get_account(stranger)->is_active);
  EXPECT_EQ(printed.text().find(kKeys[1]), std::string::npos);
}

TEST_F(SessionsAgainstSandbox, ASignInRefusedWithTooManyRequestsIsTriedAgain) {
  // The exchange refuses the first sign-in step (429): nothing was done, so
  // the login tries again after a pause and succeeds.
  sandbox::FaultRule refused;
  refused.path = "/v1/offchain/prepare-signin";
  refused.action = sandbox::FaultRule::Action::status;
  refused.status = 429;
  refused.body = R"({"code":429,"message":"Too Many Requests"})";
  refused.count = 1;
  const auto rule = exchange->faults().add(refused);
  const LoginResult result = manager->authenticate_account(wallets[0]);
  EXPECT_TRUE(result.success) << result.error;
  EXPECT_FALSE(exchange->faults().in_force(rule));  // it was met
  EXPECT_TRUE(manager->get_session(wallets[0]));
}

TEST_F(SessionsAgainstSandbox, AProxyThatRefusesFailsTheLogin) {
  // The same proxy with a wrong password: the login goes through it, so it fails.
  const std::string refused = "http://desk:wrong-password@127.0.0.1:" + std::to_string(proxy->port());
  manager->update_account(wallets[0], [&](AccountInfo& account) { account.proxy = refused; });
  const LoginResult result = manager->authenticate_account(wallets[0]);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error.find("wrong-password"), std::string::npos) << result.error;
  EXPECT_EQ(printed.text().find("wrong-password"), std::string::npos);
  EXPECT_FALSE(manager->get_session(wallets[0]));
}

TEST_F(SessionsAgainstSandbox, ReLoginOfARunningAccountLeavesExactlyOneRunning) {
  ASSERT_TRUE(manager->authenticate_account(wallets[0]).success);
  const GrinderSettings global = default_global_settings();
  ASSERT_EQ(start_sessions(manager->get_all_sessions(), global, lines.log()), 1);
  ASSERT_TRUE(wait_until([&] { return open_orders(wallets[0]) == 2; }, 10s)) << lines.text();
  const auto old_grinder = manager->get_session(wallets[0])->dual_grinder;

  ASSERT_TRUE(manager->authenticate_account(wallets[0]).success);
  EXPECT_FALSE(old_grinder->running());
  old_grinder->join_worker();
  EXPECT_EQ(open_orders(wallets[0]), 0u) << "the old run cancelled its quotes";
  ASSERT_EQ(start_sessions(manager->get_all_sessions(), global, lines.log()), 1);
  ASSERT_TRUE(wait_until([&] { return open_orders(wallets[0]) == 2; }, 10s)) << lines.text();
  EXPECT_EQ(manager->session_count(), 1u);
  EXPECT_TRUE(manager->get_session(wallets[0])->dual_grinder->running());
}

}  // namespace
}  // namespace campaign_desk

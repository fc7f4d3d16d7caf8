// A logged-in, running account whose sign-in outlives its token, against the
// sandbox exchange over real TLS: tokens of a few seconds renewed before they
// lapse, tokens revoked by the exchange mid-run, and sign-in refused for a
// while (back-off, the lapsed state, recovery). Each time the account goes on
// re-quoting, hedges, and leaves nothing behind when it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/account_manager.h"
#include "accounts/effective_settings.h"
#include "accounts/monitor_figures.h"
#include "accounts/session_actions.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "exchange/crypto/evm.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/user_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

constexpr const char* kKey = "000000000000000000000000000000000000000000000000000000000000d44d";

class RenewalAgainstSandbox : public ::testing::Test {
 protected:
  // One account logged in and quoting at 100000.00; tokens last at most
  // `token_seconds`, renewed at half their lifetime.
  void start(double token_seconds, std::chrono::milliseconds backoff = 30s) {
    diag::set_stderr_enabled(false);
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;  // the price moves only when a test moves it
    settings.max_token_seconds = token_seconds;
    exchange = std::make_unique<sandbox::SandboxExchange>(settings);
    exchange->set_mark_price("BTC-USD", 100000.0);
    ExchangeSettings client = testing::sandbox_client_settings(*exchange);
    client.renewal.renew_at_share = 0.5;
    client.renewal.backoff_base = backoff;
    manager = std::make_unique<AccountManager>(std::filesystem::path(dir.path()) / "accounts.json",
                                               std::make_shared<ExchangeSessionFactory>(client));
    wallet = crypto::eip55_checksum_address(crypto::evm_address(kKey));
    ASSERT_TRUE(manager->add_account("续期账户", wallet, kKey));
    ASSERT_TRUE(manager->authenticate_account(wallet).success);
    first_lapse = manager->get_session(wallet)->auth->credentials()->lapses_at;

    GrinderSettings global = default_global_settings();
    global.position_close_cooldown = 0;
    ASSERT_EQ(start_sessions(manager->get_all_sessions(), global, lines.callback()), 1);
    ASSERT_TRUE(wait_until([&] { return quotes_at(99'950'00, 100'050'00); }, 8s)) << lines.text();
  }

  void TearDown() override {
    if (manager) {
      const auto sessions = manager->get_all_sessions();
      stop_sessions(sessions, lines.callback());
      wait_for_grinder_workers(sessions, 10s);
      manager->logout_all_accounts();
    }
    diag::set_stderr_enabled(true);
  }

  sandbox::AccountSnapshot account() const { return exchange->account(wallet).value(); }

  bool quotes_at(std::int64_t bid_cents, std::int64_t ask_cents) const {
    std::vector<std::int64_t> buys, sells;
    for (const auto& order : account().open_orders)
      (order.side == sandbox::Side::buy ? buys : sells).push_back(order.price_units);
    return buys == std::vector<std::int64_t>{bid_cents} && sells == std::vector<std::int64_t>{ask_cents};
  }

  // A drift re-quotes, a fill is hedged flat, and a stop leaves no order and
  // no position.
  void expect_requote_hedge_and_clean_stop() {
    exchange->set_mark_price("BTC-USD", 100020.0);  // 2 bps: beyond the 1 bps threshold
    ASSERT_TRUE(wait_until([&] { return quotes_at(99'969'99, 100'070'01); }, 10s)) << "re-quote\n" << lines.text();
    exchange->set_mark_price("BTC-USD", 99960.0);  // through the bid: long 0.005
    ASSERT_TRUE(wait_until([&] { return lines.count_containing("✅ 平仓完成，已取消所有挂单") > 0; }, 10s)) << lines.text();
    EXPECT_FALSE(account().position("BTC-USD").has_value()) << "hedged flat";

    const auto sessions = manager->get_all_sessions();
    EXPECT_EQ(stop_sessions(sessions, lines.callback()), 1);
    EXPECT_TRUE(wait_for_grinder_workers(sessions, 10s).empty());
    EXPECT_TRUE(account().open_orders.empty());
    EXPECT_TRUE(account().positions.empty());
  }

  // Requests the exchange refused with 401, as the client's diagnostic log tells.
  std::size_t refusals() const {
    std::size_t refused = 0;
    for (const auto& line : diagnostics.lines()) refused += line.find("HTTP错误: 401") != std::string::npos ? 1 : 0;
    return refused;
  }

  bool shown_as_lapsed() const {
    const auto stats = manager->get_all_stats();
    return stats.size() == 1 && stats[0].sign_in_failing &&
           monitor_row_cells(stats[0].name, stats[0].stats, stats[0].sign_in_failing)[0] ==
               std::string("续期账户 ") + kSignInLapsedText;
  }

  testing::TempDir dir;
  std::unique_ptr<sandbox::SandboxExchange> exchange;
  std::unique_ptr<AccountManager> manager;
  std::string wallet;
  std::chrono::system_clock::time_point first_lapse;
  testing::UserLog lines;
  ScopedPrintCapture printed;
  diag::ScopedCapture diagnostics;
};

TEST_F(RenewalAgainstSandbox, AccountTradesOnLongAfterItsFirstTokenLapsed) {
  start(3.0);
  ASSERT_LT(first_lapse, std::chrono::system_clock::now() + 4s) << "the token's own expiry counts";
  ASSERT_TRUE(wait_until([&] { return std::chrono::system_clock::now() > first_lapse + 500ms; }, 6s));
  ASSERT_TRUE(wait_until([&] { return lines.count_containing("🔑 登录已续期，有效至 ") >= 2; }, 6s)) << lines.text();

  expect_requote_hedge_and_clean_stop();
  EXPECT_EQ(refusals(), 0u) << "renewed before each lapse, so nothing was refused";
  const std::string everything = lines.text() + printed.text() + diagnostics.text();
  EXPECT_EQ(everything.find(kKey), std::string::npos);
  EXPECT_EQ(everything.find("Bearer"), std::string::npos);
  EXPECT_EQ(everything.find(*manager->get_session(wallet)->auth->token()), std::string::npos);
}

TEST_F(RenewalAgainstSandbox, TokensRevokedMidRunAreRenewedOnTheRefusal) {
  start(600.0);
  const std::string revoked = *manager->get_session(wallet)->auth->token();
  EXPECT_GT(exchange->revoke_tokens(wallet), 0u);
  ASSERT_TRUE(wait_until([&] { return lines.count_containing("🔑 登录已续期，有效至 ") == 1; }, 8s)) << lines.text();
  EXPECT_GT(refusals(), 0u);
  EXPECT_NE(*manager->get_session(wallet)->auth->token(), revoked);

  expect_requote_hedge_and_clean_stop();
  EXPECT_EQ(lines.count_containing("🔑 登录已续期，有效至 "), 1u) << "one renewal for the one revocation";
}

TEST_F(RenewalAgainstSandbox, RefusedSignInBacksOffShowsTheLapseAndRecovers) {
  start(600.0, 300ms);
  sandbox::FaultRule refuse;
  refuse.path = "/v1/offchain/prepare-signin";
  refuse.action = sandbox::FaultRule::Action::status;
  refuse.status = 503;
  refuse.body = R"({"success":false,"message":"sign-in paused"})";
  const auto fault = exchange->faults().add(refuse);
  exchange->revoke_tokens(wallet);

  ASSERT_TRUE(wait_until([&] { return lines.count_containing("0.6 秒后重试") > 0; }, 8s)) << lines.text();
  EXPECT_EQ(lines.count_containing("❌ 登录续期失败：prepare-signin failed: "), lines.count_containing("秒后重试"));
  EXPECT_EQ(lines.count_containing("0.3 秒后重试"), 1u) << "30 s doubling, scaled: 0.3 then 0.6";
  EXPECT_TRUE(shown_as_lapsed());

  exchange->faults().remove(fault);
  ASSERT_TRUE(wait_until([&] { return lines.count_containing("🔑 登录已续期，有效至 ") == 1; }, 8s)) << lines.text();
  EXPECT_FALSE(shown_as_lapsed());
  expect_requote_hedge_and_clean_stop();
}

}  // namespace
}  // namespace campaign_desk

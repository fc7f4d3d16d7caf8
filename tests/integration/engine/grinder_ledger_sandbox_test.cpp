// The ledger of a real grinder against the sandbox over HTTPS: two fills
// forced by moving the price through a quote, both hedged, and what the
// ledger says they cost against the account's equity change, which the
// sandbox books with its own fees.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "engine/dual_campaign_grinder.h"
#include "exchange/crypto/evm.h"
#include "exchange/standx_api.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/support/log_capture.h"
#include "tests/support/user_log.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// The signer's key. The fixture derives the account address from it, so the client signs in as the
// same account the tests read from the sandbox.
constexpr const char* kWalletKey = "0x000000000000000000000000000000000000000000000000000000000000c057";

// Signs a real client in to a sandbox of its own and hands it to an idle grinder; each test sets
// its limits and starts it.
class GrinderLedgerAgainstSandbox : public ::testing::Test {
 protected:
  GrinderLedgerAgainstSandbox() : exchange(sandbox_settings()), address(crypto::evm_address(kWalletKey)) {
    exchange.set_mark_price("BTC-USD", 100000.0);
    ExchangeSettings client_settings;
    client_settings.perps_origin = exchange.perps_origin();
    client_settings.offchain_origin = exchange.offchain_origin();
    client_settings.ca_file = exchange.ca_file();
    auto auth = std::make_shared<StandXAuthFixed>(address, kWalletKey, std::nullopt, client_settings);
    auth->authenticate();
    grinder = std::make_unique<DualCampaignGrinder>(std::make_shared<StandXAPI>(auth), "ledger");
    grinder->set_log_callback(user_log.callback());
  }
  // Runs after an early ASSERT return too, so no worker outlives the members it uses. The tests
  // may already have stopped and joined, so both calls have to bear repeating.
  ~GrinderLedgerAgainstSandbox() override {
    grinder->stop();
    grinder->join_worker();
  }
  static sandbox::SandboxSettings sandbox_settings() {
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;  // the price moves only when the test moves it
    return settings;
  }

  // Members are destroyed in reverse order: the grinder goes before the log it writes to and the
  // exchange it talks to.
  ScopedPrintCapture quiet_stdout;
  sandbox::SandboxExchange exchange;
  const std::string address;
  testing::UserLog user_log;
  std::unique_ptr<DualCampaignGrinder> grinder;
};

TEST_F(GrinderLedgerAgainstSandbox, TwoHedgedFillsCostWhatTheEquityLost) {
  DualCampaignGrinder& grinder = *this->grinder;
  // No pause after a close, so that the second pair of quotes comes within the wait below.
  grinder.update_settings(Json{{"position_close_cooldown", 0}});
  const double equity_before = exchange.account(address).value().margin.equity;

  const auto resting = [&] { return exchange.account(address).value().open_orders.size() == 2; };
  grinder.start();
  ASSERT_TRUE(wait_until(resting, 8s)) << user_log.text();
  exchange.set_mark_price("BTC-USD", 99940.0);  // through the bid at 99950: long 0.005
  ASSERT_TRUE(wait_until([&] { return grinder.activity().costed_fills == 1; }, 10s)) << user_log.text();
  // The ask has to rest before the price moves back, or nothing would fill: 5 bps above 99940 is
  // 99989.97, which 100000 passes.
  ASSERT_TRUE(wait_until(resting, 10s)) << "quotes again around 99940";
  exchange.set_mark_price("BTC-USD", 100000.0);  // through the ask at 99989.97: short 0.005
  ASSERT_TRUE(wait_until([&] { return grinder.activity().costed_fills == 2; }, 10s)) << user_log.text();
  grinder.stop();
  grinder.join_worker();

  const sandbox::AccountSnapshot after = exchange.account(address).value();
  ASSERT_TRUE(after.open_orders.empty());
  ASSERT_FALSE(after.position("BTC-USD").has_value());
  const GrinderActivity activity = grinder.activity();
  EXPECT_EQ(activity.hedges, 2);
  EXPECT_GT(activity.fees_usd, 0.4);  // about 0.25 a fill and its hedge
  // At the 0.01% maker and 0.04% taker rates used in sandbox_client_scenario_test, the first fill
  // costs 0.05 + 0.20 in fees and 0.05 in price (0.005 * 10), the second about the same: 0.60 in
  // all. Leaving out one maker fee would miss by about five times the tolerance.
  EXPECT_NEAR(activity.cost_usd, equity_before - after.margin.equity, 0.01)
      << "fees " << activity.fees_usd << ", realised " << activity.realised_usd;
}

TEST_F(GrinderLedgerAgainstSandbox, ADailyLossLimitBelowOneFillsCostStopsAfterTheFirstFillWithNothingLeft) {
  // The first fill and its hedge cost about 0.30, so one is enough to pass 0.1.
  grinder->update_settings(Json{{"position_close_cooldown", 0}, {"max_daily_loss_usd", 0.1}});
  grinder->start();
  ASSERT_TRUE(wait_until([&] { return exchange.account(address).value().open_orders.size() == 2; }, 8s));
  exchange.set_mark_price("BTC-USD", 99940.0);  // through the bid
  // The test does not call stop() here: the worker has to end by itself.
  ASSERT_TRUE(wait_until([&] { return !grinder->running(); }, 10s)) << user_log.text();
  grinder->join_worker();

  EXPECT_EQ(grinder->activity().hedges, 1);
  EXPECT_EQ(user_log.count_containing("已达每日亏损上限 $0.10，停止该账户"), 1u) << user_log.text();
  const sandbox::AccountSnapshot after = exchange.account(address).value();
  EXPECT_TRUE(after.open_orders.empty());
  EXPECT_FALSE(after.position("BTC-USD").has_value());
}

}  // namespace
}  // namespace campaign_desk

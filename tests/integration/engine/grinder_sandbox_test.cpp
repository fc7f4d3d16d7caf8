// A real grinder with the real REST client against the sandbox exchange, in
// real time: the quotes it puts up, the re-quote after a drift, the close of
// a fill with the quiet period after it, the balance stop, and no order left
// behind once it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "engine/dual_campaign_grinder.h"
#include "exchange/crypto/evm.h"
#include "exchange/standx_api.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/support/log_capture.h"
#include "tests/support/user_log.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kWalletKey = "0x000000000000000000000000000000000000000000000000000000000000b0b1";

using testing::UserLog;
using testing::wait_until;

class GrinderAgainstSandbox : public ::testing::Test {
 protected:
  void start_exchange(double starting_balance = 10000.0) {
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;  // the price moves only when a test moves it
    settings.starting_balance = starting_balance;
    exchange_ = std::make_unique<sandbox::SandboxExchange>(settings);
    exchange_->set_mark_price("BTC-USD", 100000.0);
    ExchangeSettings client_settings;
    client_settings.perps_origin = exchange_->perps_origin();
    client_settings.offchain_origin = exchange_->offchain_origin();
    client_settings.ca_file = exchange_->ca_file();
    address_ = crypto::evm_address(kWalletKey);
    auto auth = std::make_shared<StandXAuthFixed>(address_, kWalletKey, std::nullopt, client_settings);
    auth->authenticate();
    api_ = std::make_shared<StandXAPI>(auth);
    grinder_ = std::make_unique<DualCampaignGrinder>(api_, "it");
    grinder_->set_log_callback(user_log_.callback());
  }

  void TearDown() override {
    if (grinder_) {
      grinder_->stop();
      grinder_->join_worker();
    }
  }

  sandbox::AccountSnapshot account() const { return exchange_->account(address_).value(); }

  // Open order prices in cents, buy side first.
  std::vector<std::int64_t> open_prices() const {
    std::vector<std::int64_t> buys, sells;
    for (const auto& order : account().open_orders)
      (order.side == sandbox::Side::buy ? buys : sells).push_back(order.price_units);
    buys.insert(buys.end(), sells.begin(), sells.end());
    return buys;
  }

  bool quotes_at(std::int64_t bid_cents, std::int64_t ask_cents) const {
    return open_prices() == std::vector<std::int64_t>{bid_cents, ask_cents};
  }

  ScopedPrintCapture quiet_stdout_;
  std::unique_ptr<sandbox::SandboxExchange> exchange_;
  std::string address_;
  std::shared_ptr<StandXAPI> api_;
  std::unique_ptr<DualCampaignGrinder> grinder_;
  UserLog user_log_;
};

TEST_F(GrinderAgainstSandbox, QuotesBothSidesRequotesOnDriftAndLeavesNothingAfterStop) {
  start_exchange();
  grinder_->start();
  ASSERT_TRUE(wait_until([&] { return quotes_at(99'950'00, 100'050'00); }, 8s)) << "first quotes";
  for (const auto& order : account().open_orders) {
    EXPECT_EQ(order.qty_units, 5);  // 0.005 BTC
    EXPECT_EQ(order.time_in_force, sandbox::TimeInForce::gtc);
  }
  EXPECT_EQ(account().leverage.at("BTC-USD"), 10);

  exchange_->set_mark_price("BTC-USD", 100020.0);  // 2 bps: beyond the 0.5 bps threshold
  ASSERT_TRUE(wait_until([&] { return quotes_at(99'969'99, 100'070'01); }, 10s)) << "re-quote after drift";
  EXPECT_TRUE(user_log_.contains("📉 价格变化 2.0 bps，重新挂单"));

  grinder_->stop();
  grinder_->join_worker();
  EXPECT_TRUE(account().open_orders.empty());
  EXPECT_FALSE(grinder_->running());
}

TEST_F(GrinderAgainstSandbox, FillIsClosedAtOnceAndTheQuietPeriodHolds) {
  start_exchange();
  grinder_->update_settings(Json{{"position_close_cooldown", 4}});
  grinder_->start();
  ASSERT_TRUE(wait_until([&] { return quotes_at(99'950'00, 100'050'00); }, 8s));

  exchange_->set_mark_price("BTC-USD", 99940.0);  // crosses the bid: the account is long 0.005
  ASSERT_TRUE(wait_until([&] { return user_log_.contains("✅ 平仓完成，已取消所有挂单"); }, 10s));
  const auto closed_at = Clock::now();
  const auto snapshot = account();
  EXPECT_FALSE(snapshot.position("BTC-USD").has_value()) << "position flattened";
  bool reduce_only_market_sell = false;
  for (const auto& order : snapshot.closed_orders)
    if (order.type == sandbox::OrderType::market && order.reduce_only && order.side == sandbox::Side::sell &&
        order.status == sandbox::OrderStatus::filled && order.filled_units == 5)
      reduce_only_market_sell = true;
  EXPECT_TRUE(reduce_only_market_sell);
  EXPECT_TRUE(user_log_.contains("⏸️ 进入静默期：0.1 分钟"));

  // No quote during the quiet period, then quotes around the new price.
  while (Clock::now() - closed_at < 3s) {
    EXPECT_TRUE(account().open_orders.empty());
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(wait_until([&] { return quotes_at(99'890'03, 99'989'97); }, 8s)) << "quotes after the quiet period";
  EXPECT_TRUE(user_log_.contains("✅ 静默期结束，恢复挂单"));
}

TEST_F(GrinderAgainstSandbox, BalanceBelowTenStopsTheLoopWithNothingResting) {
  start_exchange(9.5);
  grinder_->start();
  ASSERT_TRUE(wait_until([&] { return !grinder_->running(); }, 8s));
  grinder_->join_worker();
  EXPECT_TRUE(user_log_.contains("❌ 余额不足且无挂单，停止脚本"));
  EXPECT_TRUE(user_log_.contains("💡 请充值后重新启动"));
  EXPECT_TRUE(account().open_orders.empty());
}

TEST_F(GrinderAgainstSandbox, PlacementSendsBothOrdersAtOnce) {
  start_exchange();
  // A first placement opens the connections, so that the timed one measures
  // the orders and not TLS handshakes (slow under the sanitizers).
  ASSERT_TRUE(grinder_->place_dual_orders());
  grinder_->cancel_all_orders();
  ASSERT_TRUE(account().open_orders.empty());

  sandbox::FaultRule slow_orders;
  slow_orders.path = "/api/new_order";
  slow_orders.latency_min = 1000ms;
  exchange_->faults().add(slow_orders);

  const auto started = Clock::now();
  EXPECT_TRUE(grinder_->place_dual_orders());
  const auto took = Clock::now() - started;
  // Two 1 s orders one after the other would take 2 s or more.
  EXPECT_LT(took, 1600ms);
  EXPECT_EQ(account().open_orders.size(), 2u);
  grinder_->cancel_all_orders();
  EXPECT_TRUE(account().open_orders.empty());
}

}  // namespace
}  // namespace campaign_desk

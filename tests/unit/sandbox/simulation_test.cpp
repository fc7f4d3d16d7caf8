/*
 * Runs a whole simulated exchange on a hand-moved clock, then tests single markets directly. In
 * the fixture tests, orders enter one account's book through the core, and the control object
 * moves time or the mark, which leads to fills, rewards and events. Results are read from an
 * account snapshot taken after the last move. The market tests pass start and end times
 * themselves, so they need no clock or account.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sandbox/exchange_core.h"
#include "sandbox/sandbox_control.h"

namespace campaign_desk::sandbox {
namespace {

constexpr double kStart = 1'800'000'000.0;  // a whole hour
const std::string kWallet = "0x00000000000000000000000000000000000000aa";

SandboxSettings manual_settings() {
  SandboxSettings settings;
  settings.clock = ClockMode::manual;
  settings.manual_start_time = kStart;
  // With no volatility the mark moves only by script or by an explicit set, so exact price checks
  // hold.
  settings.volatility_bps = 0;
  return settings;
}

class SimulationTest : public ::testing::Test {
 protected:
  SimulationTest() : core_(manual_settings()), server_(core_), control_(server_) {
    account_ = core_.open_account(kWallet);
  }

  // Submits inside change_account, which supplies the book and the event list; listeners
  // registered on the core hear of the order this way.
  void place(Side side, double price, double qty) {
    NewOrder order;
    order.symbol = "BTC-USD";
    order.side = side;
    order.price_units = core_.markets().find("BTC-USD")->to_units(price);
    // One unit is 0.001 BTC, so 0.005 becomes 5. Rounding guards against a product just under the
    // whole number.
    order.qty_units = static_cast<std::int64_t>(std::llround(qty * 1000));
    core_.change_account(*account_, [&](AccountBook& book, auto* events) {
      return core_.trading().submit(book, order, core_.next_order_id(), core_.clock().now(), events);
    });
  }

  // Members are built in declaration order: server_ takes core_ and control_ takes server_, so
  // this order must stay.
  ExchangeCore core_;
  ServerState server_;
  SandboxControl control_;
  std::shared_ptr<Account> account_;
};

TEST_F(SimulationTest, ManualClockRunsAnHourOfRewardsAtOnce) {
  place(Side::buy, 99950.00, 0.005);   // 5 bps
  place(Side::sell, 100050.00, 0.005);
  control_.advance(3600);
  EXPECT_EQ(control_.now(), kStart + 3600);

  const auto snapshot = control_.account(kWallet);
  ASSERT_TRUE(snapshot);
  EXPECT_NEAR(snapshot->maker_hours(), 0.0025, 1e-12);  // min(0.005, 0.005, 2) / 2
  // Two 0.005 BTC quotes at the full tier for 3597 s each (the first 3 s earn nothing).
  const double expected = 2 * 0.005 * core_.settings().rewards.points_per_btc_hour * 3597.0 / 3600.0;
  EXPECT_NEAR(snapshot->maker_points(), expected, 1.0);
}

TEST_F(SimulationTest, AScriptedPathFillsTheBidAndTheWalkStaysStillWithoutVolatility) {
  place(Side::buy, 99950.00, 0.005);
  place(Side::sell, 100050.00, 0.005);
  // Times here are seconds from now. The first leg falls from 100000 to 99900 over 10 s, giving
  // 99950 after 5 s.
  control_.script_price_path("BTC-USD", {{10, 99900.00}, {20, 99990.00}});
  control_.advance(5);
  EXPECT_DOUBLE_EQ(control_.mark_price("BTC-USD"), 99950.00);  // halfway down, exactly at the bid
  control_.advance(15);
  EXPECT_DOUBLE_EQ(control_.mark_price("BTC-USD"), 99990.00);
  control_.advance(100);
  EXPECT_DOUBLE_EQ(control_.mark_price("BTC-USD"), 99990.00);

  const auto snapshot = control_.account(kWallet);
  ASSERT_EQ(snapshot->open_orders.size(), 1u);
  EXPECT_EQ(snapshot->open_orders[0].side, Side::sell);
  ASSERT_TRUE(snapshot->position("BTC-USD"));
  EXPECT_EQ(snapshot->position("BTC-USD")->qty_units, 5);
  EXPECT_DOUBLE_EQ(snapshot->position("BTC-USD")->entry_price, 99950.00);
}

TEST_F(SimulationTest, SettingTheMarkFillsAtOnceAndEventsReachListeners) {
  std::vector<AccountEvent::Kind> kinds;
  core_.events().add([&](const AccountEvent& event) {
    EXPECT_EQ(event.address, kWallet);
    kinds.push_back(event.kind);
  });
  place(Side::sell, 100050.00, 0.005);
  control_.set_mark_price("BTC-USD", 100060.00);
  EXPECT_EQ(control_.account(kWallet)->position("BTC-USD")->qty_units, -5);
  // The first two events come from placing the order, the last three from its fill.
  EXPECT_EQ(kinds, (std::vector<AccountEvent::Kind>{AccountEvent::Kind::order, AccountEvent::Kind::balance,
                                                    AccountEvent::Kind::position, AccountEvent::Kind::order,
                                                    AccountEvent::Kind::balance}));
}

TEST(MarketWalk, IsSeededAndScaledByTheVolatility) {
  Market first(default_symbols()[0], 42, 2.0);
  Market second(default_symbols()[0], 42, 2.0);
  double sum_squares = 0;
  const int steps = 20000;
  for (int i = 0; i < steps; ++i) {
    const double before = first.mark_price();
    first.advance(i, i + 1.0);
    second.advance(i, i + 1.0);
    ASSERT_EQ(first.mark_units(), second.mark_units());
    // Log return in basis points, so moves at different price levels compare equally.
    const double move_bps = std::log(first.mark_price() / before) * 10000.0;
    sum_squares += move_bps * move_bps;
  }
  // The root mean square over 20000 one-second moves estimates the volatility per square-root
  // second.
  EXPECT_NEAR(std::sqrt(sum_squares / steps), 2.0, 0.1);
  EXPECT_EQ(first.last_units(), first.mark_units());
}

TEST(MarketWalk, AFollowedSourceTakesOverFromTheWalkUntilAScriptOrItsRemoval) {
  Market market(default_symbols()[0], 42, 2.0);
  market.follow([](double time) { return 100000.0 + time; });
  market.advance(0, 12.5);
  EXPECT_EQ(market.mark_units(), 10001250);  // the source's price at the end of the move, in cents
  EXPECT_EQ(market.last_units(), market.mark_units());

  // Unlike the control's script, this takes absolute times. Halfway from 100012.50 to 99000.00 is
  // 99506.25, or 9950625 cents.
  market.script_path(12.5, {{14.5, 99000.0}});  // a script goes first
  market.advance(12.5, 13.5);
  EXPECT_EQ(market.mark_units(), 9950625);
  market.advance(13.5, 14.5);  // the script ends: the source again from the next move
  market.advance(14.5, 20);
  EXPECT_EQ(market.mark_units(), 10002000);

  market.follow(nullptr);  // the walk again
  market.advance(20, 21);
  // A 2 bps move is about 20 USD here, so the walk leaving the price unchanged to the cent is very
  // unlikely.
  EXPECT_NE(market.mark_units(), 10002000);
}

// Default settings do not select the manual clock, so advance throws instead of moving time.
TEST(ManualClock, AdvanceIsRefusedInRealTime) {
  SandboxSettings settings;
  ExchangeCore core(settings);
  ServerState server(core);
  SandboxControl control(server);
  EXPECT_THROW(control.advance(1), std::logic_error);
}

}  // namespace
}  // namespace campaign_desk::sandbox

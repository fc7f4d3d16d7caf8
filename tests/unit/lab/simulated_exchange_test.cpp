#include "lab/simulated_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "exchange/request_errors.h"
#include "sandbox/exchange_core.h"

namespace campaign_desk::lab {
namespace {

constexpr double kStart = 1'767'225'600.0;  // a whole hour
constexpr double kPointsPerBtcHour = 50'000;  // shown points at the sandbox's default rate

std::shared_ptr<sandbox::ExchangeCore> still_market(double starting_balance = 10000) {
  sandbox::SandboxSettings settings;
  settings.volatility_bps = 0;
  settings.starting_balance = starting_balance;
  settings.symbols = {sandbox::default_symbols().front()};
  settings.clock = sandbox::ClockMode::manual;
  settings.manual_start_time = kStart;
  settings.manual_step_seconds = 0.15;
  return std::make_shared<sandbox::ExchangeCore>(std::move(settings));
}

OrderRequest limit(const std::string& side, const std::string& price, const std::string& qty = "0.010",
                   const std::string& time_in_force = "gtc") {
  OrderRequest order;
  order.side = side;
  order.order_type = "limit";
  order.price = price;
  order.qty = qty;
  order.time_in_force = time_in_force;
  return order;
}

// A still BTC-USD market at 100000.00, one account with 10,000 USD at
// leverage 10, requests answered in `latency_ms` of virtual time.
class SimulatedExchangeTest : public ::testing::Test {
 protected:
  explicit SimulatedExchangeTest(double latency_ms = 0, double starting_balance = 10000)
      : core(still_market(starting_balance)),
        exchange(std::make_shared<SimulatedExchange>(core, clock, settings_with(latency_ms))) {}

  static SimulatedExchangeSettings settings_with(double latency_ms) {
    SimulatedExchangeSettings settings;
    settings.latency.median_ms = latency_ms;
    settings.read_timeout_seconds = 5;
    return settings;
  }

  sandbox::Market& btc() { return *core->markets().find("BTC-USD"); }
  void sleep(double seconds) { clock->sleep(seconds, std::stop_token()); }
  // Sets the mark; resting orders it reaches fill at the next tick.
  void move_mark(double price) {
    btc().set_mark(btc().to_units(price));
    sleep(0.1);
  }
  std::size_t open_orders() { return exchange->get_open_orders().raw["result"].size(); }
  double position_qty() {
    const Json positions = exchange->get_positions().raw;
    return positions.empty() ? 0.0 : std::stod(positions[0]["qty"].get<std::string>());
  }

  std::shared_ptr<sandbox::ExchangeCore> core;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(kStart);
  std::shared_ptr<SimulatedExchange> exchange;
};

// The status of the HttpStatusError a call throws; 0 when it does not throw one.
template <class Call>
int refusal_status(Call&& call) {
  try {
    call();
  } catch (const HttpStatusError& error) {
    return error.status();
  }
  return 0;
}

TEST_F(SimulatedExchangeTest, PostOnlyThatWouldCrossIsAcceptedButNeverRests) {
  const Json answer = exchange->create_order(limit("buy", "100000.00", "0.010", "alo")).raw;
  EXPECT_EQ(answer["code"], 0);
  EXPECT_EQ(open_orders(), 0u);
  EXPECT_EQ(position_qty(), 0.0);

  exchange->create_order(limit("buy", "99950.00", "0.010", "alo"));
  EXPECT_EQ(open_orders(), 1u);
  EXPECT_EQ(exchange->tally().fills, 0);
}

TEST_F(SimulatedExchangeTest, RefusesOrdersAsTheRestInterfaceDoes) {
  OrderRequest reduce_only = limit("sell", "100050.00");
  reduce_only.reduce_only = true;
  OrderRequest too_fine = limit("buy", "99950.00", "0.0001");
  OrderRequest too_far = limit("buy", "1000001.00");
  struct Case {
    const char* what;
    OrderRequest order;
    int status;
  } cases[] = {
      {"reduce-only without a position", reduce_only, 400},
      {"more quantity decimals than the symbol has", too_fine, 400},
      {"a price beyond ten times the mark", too_far, 400},
      {"more than the margin allows (10 BTC at 10x needs 100,000 USD)", limit("buy", "99950.00", "10.000"), 403},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_status([&] { exchange->create_order(c.order); }), c.status) << c.what;
  EXPECT_EQ(open_orders(), 0u);

  // The grinder tells a margin refusal by the status in the error's text.
  try {
    exchange->create_order(limit("buy", "99950.00", "10.000"));
    FAIL() << "no refusal";
  } catch (const HttpStatusError& error) {
    EXPECT_NE(std::string(error.what()).find("403"), std::string::npos) << error.what();
    EXPECT_NE(error.response_body().find("insufficient margin"), std::string::npos) << error.response_body();
  }
}

TEST_F(SimulatedExchangeTest, ReduceOnlyClosesButNeverGrowsAPosition) {
  exchange->create_order(limit("buy", "99950.00"));
  move_mark(99900.00);
  ASSERT_DOUBLE_EQ(position_qty(), 0.01);

  OrderRequest grow = limit("buy", "99800.00");
  grow.reduce_only = true;
  EXPECT_EQ(refusal_status([&] { exchange->create_order(grow); }), 400);

  exchange->close_position();
  EXPECT_EQ(position_qty(), 0.0);
  const ExchangeTally tally = exchange->tally();
  EXPECT_EQ(tally.fills, 1);
  EXPECT_EQ(tally.hedges, 1);
  // Bought at 99950 (resting: the maker's 0.01 %), sold at the mark 99900 (the taker's 0.04 %).
  EXPECT_NEAR(tally.realised_pnl, -0.5 - 0.01 * 99950 * 0.0001 - 0.01 * 99900 * 0.0004, 1e-9);
  EXPECT_EQ(exchange->close_position().raw, Json::object());  // nothing left to close
}

TEST_F(SimulatedExchangeTest, AnOrderEarnsPointsOnlyAfterRestingThreeSeconds) {
  exchange->create_order(limit("buy", "99950.00"));  // 5 bps away: the full tier
  sleep(2.9);
  EXPECT_EQ(exchange->tally().points, 0.0);
  sleep(1.1);  // 4 s resting: one second earns
  const double one_second = kPointsPerBtcHour * 0.01 / 3600;
  EXPECT_NEAR(exchange->tally().points, one_second, one_second * 1e-5);
}

TEST_F(SimulatedExchangeTest, FillToFlatRunsFromTheFillToTheHedge) {
  exchange->create_order(limit("buy", "99950.00"));
  sleep(1);
  move_mark(99940.00);  // fills at the tick at 1.1 s
  sleep(1.9);
  exchange->close_position();  // flat at 3.0 s
  const ExchangeTally tally = exchange->tally();
  ASSERT_EQ(tally.fill_to_flat.size(), 1u);
  EXPECT_NEAR(tally.fill_to_flat[0], 1.9, 1e-9);
}

TEST_F(SimulatedExchangeTest, CancelAllAndClosePositionCountTheRequestsTheRestClientSends) {
  exchange->cancel_all_orders();  // nothing open: only the query
  EXPECT_EQ(exchange->tally().requests, 1);
  exchange->create_order(limit("buy", "99950.00"));
  exchange->cancel_all_orders();  // the query and the cancel
  EXPECT_EQ(exchange->tally().requests, 4);
  EXPECT_EQ(open_orders(), 0u);
  exchange->close_position();  // flat: only the positions query
  EXPECT_EQ(exchange->tally().requests, 6);
}

class SlowExchangeTest : public SimulatedExchangeTest {
 protected:
  SlowExchangeTest() : SimulatedExchangeTest(400) {}
};

TEST_F(SlowExchangeTest, ARequestTakesItsLatencyAndIsCarriedOutHalfwayThrough) {
  const auto before = clock->monotonic();
  exchange->get_symbol_price();
  EXPECT_EQ(clock->monotonic() - before, std::chrono::milliseconds(400));

  btc().follow([](double time) { return time - kStart < 0.55 ? 100000.0 : 90000.0; });
  // Sent at 0.4 s, carried out at 0.6 s, when the tick has just moved the mark.
  const Json price = exchange->get_symbol_price().raw;
  EXPECT_EQ(price["mark_price"], "90000.00");
}

TEST_F(SlowExchangeTest, BothSidesOfAPlacementAreServedInOneOrderWhicheverThreadComesFirst) {
  exchange->get_balance();  // this thread is the grinder's worker
  const auto before = clock->monotonic();
  Json sell_answer;
  Json buy_answer;
  std::thread sell([&] { sell_answer = exchange->create_order(limit("sell", "100050.00")).raw; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread buy([&] { buy_answer = exchange->create_order(limit("buy", "99950.00")).raw; });
  sell.join();
  buy.join();
  EXPECT_EQ(sell_answer["code"], 0);
  EXPECT_EQ(buy_answer["code"], 0);
  // Both in flight at once: the placement takes one latency, not two.
  EXPECT_EQ(clock->monotonic() - before, std::chrono::milliseconds(400));

  const Json orders = exchange->get_open_orders().raw["result"];
  ASSERT_EQ(orders.size(), 2u);
  const Json& first = orders[0]["id"] < orders[1]["id"] ? orders[0] : orders[1];
  EXPECT_EQ(first["side"], "buy");
}

TEST_F(SlowExchangeTest, SidesRunSideBySideOnTheWorkersThreadAreServedAsFromTwoThreads) {
  exchange->get_balance();  // this thread is the grinder's worker
  const auto caller = std::this_thread::get_id();
  auto before = clock->monotonic();
  Json sell_answer;
  Json buy_answer;
  bool on_caller = true;
  const std::function<void()> sell = [&] {
    sell_answer = exchange->create_order(limit("sell", "100050.00")).raw;
    on_caller = on_caller && std::this_thread::get_id() == caller;
  };
  const std::function<void()> buy = [&] {
    buy_answer = exchange->create_order(limit("buy", "99950.00")).raw;
    on_caller = on_caller && std::this_thread::get_id() == caller;
  };
  exchange->run_side_by_side(sell, buy);
  EXPECT_TRUE(on_caller);
  EXPECT_EQ(sell_answer["code"], 0);
  EXPECT_EQ(buy_answer["code"], 0);
  EXPECT_EQ(clock->monotonic() - before, std::chrono::milliseconds(400));
  Json orders = exchange->get_open_orders().raw["result"];
  ASSERT_EQ(orders.size(), 2u);
  const Json& first = orders[0]["id"] < orders[1]["id"] ? orders[0] : orders[1];
  EXPECT_EQ(first["side"], "buy");

  // A side that sends nothing leaves the other to go alone, in one latency.
  exchange->cancel_all_orders();
  before = clock->monotonic();
  exchange->run_side_by_side(buy, [] {});
  EXPECT_EQ(clock->monotonic() - before, std::chrono::milliseconds(400));
  orders = exchange->get_open_orders().raw["result"];
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["side"], "buy");
  EXPECT_EQ(exchange->tally().requests, 8);  // balance, two sides, open orders, cancel's two, one side, open orders
}

class TimingOutExchangeTest : public SimulatedExchangeTest {
 protected:
  TimingOutExchangeTest() : SimulatedExchangeTest(12000) {}  // beyond the 5-second read time-out
};

TEST_F(TimingOutExchangeTest, ARequestBeyondTheReadTimeoutFailsAsATimeoutAfterIt) {
  const auto before = clock->monotonic();
  EXPECT_THROW(exchange->get_balance(), RequestTimeout);
  EXPECT_EQ(clock->monotonic() - before, std::chrono::seconds(5));
  EXPECT_EQ(exchange->tally().timeouts, 1);
}

}  // namespace
}  // namespace campaign_desk::lab

/*
 * Tests order matching, positions and margin directly on the engine, with no clock or server
 * around it. Each test submits orders into one shared book and, where needed, moves the mark,
 * after which resting orders are matched in a separate step. Outcomes are checked through the
 * returned status, the book's orders, positions and cash, and the collected events. The mark has
 * zero volatility and time is passed in by hand, so every number can be worked out on paper.
 */
#include "sandbox/trading_engine.h"

#include <gtest/gtest.h>

namespace campaign_desk::sandbox {
namespace {

constexpr double kNow = 1'800'000'000.0;

// One BTC-USD market at 100000.00, one account with 10,000 USD at leverage 10.
class TradingEngineTest : public ::testing::Test {
 protected:
  TradingEngineTest() : markets_(default_symbols(), 1, 0.0), engine_(markets_, 10) {
    book_.address = "0xabc";
    book_.cash = 10000.0;
  }

  Market& btc() { return *markets_.find("BTC-USD"); }

  // Returns the engine's outcome unchanged, so tests can check refusals too. Ids rise by one per
  // call, even for a refused order, and events pile up in events_ until a test clears them.
  OrderOutcome submit(Side side, OrderType type, TimeInForce tif, double price, double qty, bool reduce_only = false) {
    NewOrder order;
    order.symbol = "BTC-USD";
    order.side = side;
    order.type = type;
    order.time_in_force = tif;
    order.reduce_only = reduce_only;
    // Market orders carry price 0, since they take the mark and have no limit of their own.
    order.price_units = type == OrderType::limit ? btc().to_units(price) : 0;
    // Adding 0.5 before the cast rounds to the nearest unit, which is right only for quantities
    // that are not negative.
    order.qty_units = static_cast<std::int64_t>(qty * 1000 + 0.5);
    return engine_.submit(book_, order, next_id_++, kNow, &events_);
  }

  // Setting the mark fills nothing in this book by itself; fill_crossed then matches the resting
  // orders against the new price.
  void move_mark(double price) {
    btc().set_mark(btc().to_units(price));
    engine_.fill_crossed(book_, btc(), kNow + 1, &events_);
  }

  // Signed: positive is long, negative is short. A closed position is erased from the map, so a
  // missing entry reads as 0.
  std::int64_t position_units() const {
    const auto it = book_.positions.find("BTC-USD");
    return it == book_.positions.end() ? 0 : it->second.qty_units;
  }

  MarketDirectory markets_;
  TradingEngine engine_;
  AccountBook book_;
  std::vector<AccountEvent> events_;
  std::int64_t next_id_ = 1;
};

TEST_F(TradingEngineTest, PostOnlyThatWouldCrossIsAcceptedButRejectedInMatching) {
  // The bid equals the mark exactly, and touching it already counts as crossing.
  const OrderOutcome crossing_bid = submit(Side::buy, OrderType::limit, TimeInForce::alo, 100000.00, 0.005);
  EXPECT_EQ(crossing_bid.http_status, 200);
  ASSERT_TRUE(crossing_bid.order);
  EXPECT_EQ(crossing_bid.order->status, OrderStatus::rejected);
  EXPECT_TRUE(book_.open_orders.empty());
  EXPECT_EQ(position_units(), 0);

  const OrderOutcome resting_bid = submit(Side::buy, OrderType::limit, TimeInForce::alo, 99950.00, 0.005);
  EXPECT_EQ(resting_bid.order->status, OrderStatus::open);
  EXPECT_EQ(book_.open_orders.size(), 1u);
}

TEST_F(TradingEngineTest, RestingOrderFillsAtItsPriceWhenTheMarkReachesIt) {
  submit(Side::buy, OrderType::limit, TimeInForce::gtc, 99950.00, 0.005);
  submit(Side::sell, OrderType::limit, TimeInForce::gtc, 100050.00, 0.005);
  // One cent above the bid, the closest the mark can come without a fill.
  move_mark(99950.01);
  EXPECT_EQ(book_.open_orders.size(), 2u);  // not reached yet

  // Drops the events of the two submissions, leaving just those of the fill.
  events_.clear();
  move_mark(99900.00);  // gaps through the bid
  EXPECT_EQ(book_.open_orders.size(), 1u);
  EXPECT_EQ(position_units(), 5);
  EXPECT_DOUBLE_EQ(book_.positions["BTC-USD"].entry_price, 99950.00);
  ASSERT_FALSE(book_.closed_orders.empty());
  EXPECT_EQ(book_.closed_orders.back().status, OrderStatus::filled);
  EXPECT_DOUBLE_EQ(book_.closed_orders.back().average_fill_price, 99950.00);

  // Listeners hear the order, the position and the balance.
  std::vector<AccountEvent::Kind> kinds;
  for (const auto& event : events_) kinds.push_back(event.kind);
  EXPECT_EQ(kinds, (std::vector<AccountEvent::Kind>{AccountEvent::Kind::position, AccountEvent::Kind::order,
                                                    AccountEvent::Kind::balance}));
  EXPECT_EQ(events_[0].record["qty"], "0.005");
  EXPECT_EQ(events_[0].record["entry_price"], "99950.00");
}

TEST_F(TradingEngineTest, MarketAndCrossingLimitOrdersFillAtTheMark) {
  move_mark(100010.00);
  submit(Side::sell, OrderType::market, TimeInForce::ioc, 0, 0.002);
  EXPECT_EQ(position_units(), -2);
  EXPECT_DOUBLE_EQ(book_.positions["BTC-USD"].entry_price, 100010.00);

  // A gtc buy above the mark takes at the mark, closes the short and opens a long.
  submit(Side::buy, OrderType::limit, TimeInForce::gtc, 100100.00, 0.003);
  EXPECT_EQ(position_units(), 1);
  // Of the 3 units bought, 2 close the short and 1 opens a long, so the entry price is set afresh
  // at the mark.
  EXPECT_DOUBLE_EQ(book_.positions["BTC-USD"].entry_price, 100010.00);
  EXPECT_TRUE(book_.open_orders.empty());

  // An ioc limit that does not reach the mark is cancelled, never rests.
  const OrderOutcome missed = submit(Side::buy, OrderType::limit, TimeInForce::ioc, 99000.00, 0.001);
  EXPECT_EQ(missed.order->status, OrderStatus::canceled);
  EXPECT_TRUE(book_.open_orders.empty());
}

TEST_F(TradingEngineTest, ClosingRealisesProfitAndLoss) {
  submit(Side::buy, OrderType::market, TimeInForce::ioc, 0, 0.010);
  move_mark(100500.00);
  // 0.010 BTC times a rise of 500 USD gives 5 USD, which moves into cash on closing.
  EXPECT_NEAR(engine_.margin(book_).unrealized_pnl, 5.0, 1e-9);
  submit(Side::sell, OrderType::market, TimeInForce::ioc, 0, 0.010, true);
  EXPECT_EQ(position_units(), 0);
  EXPECT_TRUE(book_.positions.empty());
  // Cash changes by the profit alone: neither the position's value nor a fee is taken from it.
  EXPECT_NEAR(book_.cash, 10005.0, 1e-9);
}

TEST_F(TradingEngineTest, ReduceOnlyNeverOpensOrGrowsAPosition) {
  EXPECT_EQ(submit(Side::sell, OrderType::market, TimeInForce::ioc, 0, 0.001, true).http_status, 400);  // flat

  submit(Side::buy, OrderType::market, TimeInForce::ioc, 0, 0.002);
  EXPECT_EQ(submit(Side::buy, OrderType::market, TimeInForce::ioc, 0, 0.001, true).http_status, 400);  // same side
  EXPECT_EQ(position_units(), 2);

  // Larger than the position: fills the position only; the rest is cancelled.
  const OrderOutcome close = submit(Side::sell, OrderType::market, TimeInForce::ioc, 0, 0.005, true);
  EXPECT_EQ(close.http_status, 200);
  EXPECT_EQ(close.order->filled_units, 2);
  EXPECT_EQ(close.order->status, OrderStatus::canceled);
  EXPECT_EQ(position_units(), 0);
}

TEST_F(TradingEngineTest, OrdersBeyondTheAvailableMarginAreRefusedWith403) {
  // 10,000 USD at leverage 10 carries 1 BTC at 100,000.
  EXPECT_EQ(submit(Side::buy, OrderType::limit, TimeInForce::gtc, 99000.00, 1.000).http_status, 200);
  // The resting bid reserves 99000 / 10 = 9900 USD, leaving 100.
  EXPECT_NEAR(engine_.margin(book_).available, 100.0, 1e-6);
  // Needs 101000 * 0.010 / 10 = 101 USD, one more than is available. The sell gets no relief from
  // the opposite bid.
  const OrderOutcome refused = submit(Side::sell, OrderType::limit, TimeInForce::gtc, 101000.00, 0.010);
  EXPECT_EQ(refused.http_status, 403);
  EXPECT_NE(refused.message.find("cross_available"), std::string::npos);
  EXPECT_EQ(book_.open_orders.size(), 1u);

  // Higher leverage frees margin.
  ASSERT_FALSE(engine_.set_leverage(book_, "BTC-USD", 20, nullptr));
  EXPECT_EQ(submit(Side::sell, OrderType::limit, TimeInForce::gtc, 101000.00, 0.010).http_status, 200);
  // Going back down would need more than the account has.
  EXPECT_TRUE(engine_.set_leverage(book_, "BTC-USD", 2, nullptr).has_value());
  // The second argument differs from the expected 20, so a lost setting could not pass unnoticed.
  EXPECT_EQ(book_.leverage_for("BTC-USD", 10), 20);
}

TEST_F(TradingEngineTest, CancelOnlyTouchesOpenOrders) {
  const OrderOutcome bid = submit(Side::buy, OrderType::limit, TimeInForce::gtc, 99950.00, 0.005);
  EXPECT_TRUE(engine_.cancel(book_, bid.order->id, kNow, nullptr));
  // A second cancel reports false, as does an unknown id, so callers can repeat it without an
  // exception.
  EXPECT_FALSE(engine_.cancel(book_, bid.order->id, kNow, nullptr));
  EXPECT_FALSE(engine_.cancel(book_, 424242, kNow, nullptr));
  // A cancelled order leaves the open list but can still be looked up by id.
  ASSERT_NE(book_.find_order(bid.order->id), nullptr);
  EXPECT_EQ(book_.find_order(bid.order->id)->status, OrderStatus::canceled);
}

}  // namespace
}  // namespace campaign_desk::sandbox

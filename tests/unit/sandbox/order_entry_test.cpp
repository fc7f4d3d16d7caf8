/*
 * Hands JSON order bodies to read_new_order and checks which alternative of its variant comes
 * back: a NewOrder with price and quantity counted in the market's steps, or a Refusal with status
 * 400 and an exact message. The fixture supplies the market directory and a valid limit buy.
 * Refusal cases start from that limit buy with one field changed, or from a market order written
 * out in full.
 */
#include "sandbox/order_entry.h"

#include <gtest/gtest.h>

// The order rules of the exchange core as a caller in process meets them: a
// body the REST client would send, read into an order in whole steps or into
// the refusal the perpetuals API answers.
namespace campaign_desk::sandbox {
namespace {

class OrderEntry : public ::testing::Test {
 protected:
  // BTC-USD at a mark of 100,000.00: cents and 0.001 BTC.
  MarketDirectory markets{default_symbols(), 1, 0};

  static Json limit_buy() {
    return Json{
        {"symbol", "BTC-USD"}, {"side", "buy"}, {"order_type", "limit"}, {"qty", "0.005"}, {"price", "99950.5"}};
  }
};

TEST_F(OrderEntry, ALimitOrderComesInWholeStepsWithItsDefaults) {
  Json body = limit_buy();
  body["cl_ord_id"] = "quote-1";
  const auto read = read_new_order(markets, body);
  ASSERT_TRUE(std::holds_alternative<NewOrder>(read));
  const NewOrder& order = std::get<NewOrder>(read);
  EXPECT_EQ(order.symbol, "BTC-USD");
  EXPECT_EQ(order.side, Side::buy);
  EXPECT_EQ(order.type, OrderType::limit);
  EXPECT_EQ(order.time_in_force, TimeInForce::gtc);
  EXPECT_FALSE(order.reduce_only);
  // In steps of 0.01, 99950.5 reads as 99950.50 and so as 9,995,050 cents; in steps of 0.001, a
  // quantity of 0.005 is 5.
  EXPECT_EQ(order.price_units, 9'995'050);
  EXPECT_EQ(order.qty_units, 5);
  EXPECT_EQ(order.cl_ord_id, "quote-1");
}

TEST_F(OrderEntry, EachFaultOfTheBodyIsRefusedWithWhatIsWrong) {
  const auto changed = [](const char* key, Json value) {
    Json body = limit_buy();
    // A null erases the key, which makes the case of an absent field; a field present with a JSON
    // null cannot be built this way.
    if (value.is_null())
      body.erase(key);
    else
      body[key] = std::move(value);
    return body;
  };
  // Where a bound exists, the value sits just past it: 1000.001 is one step over 1000, and
  // 1000000.01 is one cent over ten times the 100,000.00 mark. Market orders need bodies of their
  // own, since changing only order_type would leave the limit price in.
  const struct {
    Json body;
    std::string message;
  } cases[] = {
      {changed("symbol", nullptr), "missing field: symbol"},
      {changed("symbol", 7), "symbol must be a text"},
      {changed("symbol", "DOGE-USD"), "unknown symbol: DOGE-USD"},
      {changed("side", "long"), "side must be buy or sell"},
      {changed("order_type", "stop"), "order_type must be limit or market"},
      {changed("qty", "0.0051"), "qty must be a decimal text with at most 3 decimals for BTC-USD"},
      {changed("qty", "0"), "qty must be at least 0.001"},
      {changed("qty", "1000.001"), "qty must be at most 1000"},
      {changed("time_in_force", "fok"), "time_in_force must be gtc, ioc or alo"},
      {changed("reduce_only", "yes"), "reduce_only must be true or false"},
      {changed("price", nullptr), "a limit order needs a price"},
      {changed("price", "99950.505"), "price must be a decimal text with at most 2 decimals for BTC-USD"},
      {changed("price", "0"), "price must be above 0"},
      {changed("price", "1000000.01"), "price is more than ten times the mark price"},
      {changed("cl_ord_id", std::string(65, 'x')), "cl_ord_id must be at most 64 characters"},
      {Json{{"symbol", "BTC-USD"}, {"side", "sell"}, {"order_type", "market"}, {"qty", "0.001"}, {"price", "1"}},
       "a market order takes no price"},
      {Json{{"symbol", "BTC-USD"}, {"side", "sell"}, {"order_type", "market"}, {"qty", "0.001"},
            {"time_in_force", "alo"}},
       "a market order cannot be post-only (alo)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const auto read = read_new_order(markets, c.body);
    // Asserted, because std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<Refusal>(read));
    EXPECT_EQ(std::get<Refusal>(read).status, 400);
    EXPECT_EQ(std::get<Refusal>(read).message, c.message);
  }
}

}  // namespace
}  // namespace campaign_desk::sandbox

// Post-only quotes: sent "alo", looked for once after they are placed, and
// placed again around the new mark when the exchange refused one for
// meeting the price on arrival.

#include <memory>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

// Answers the query pass 1 makes before it places, so that the next scripted answer is the one the
// look after the placement receives.
const Json kNoOrders = {{"result", Json::array()}};

// Only the sides matter to these tests, so each order has the same price and a running id.
Json orders_on(std::initializer_list<const char*> sides) {
  Json result = Json::array();
  int id = 1;
  for (const char* side : sides) result.push_back({{"id", id++}, {"side", side}, {"price", "100000"}});
  return {{"result", result}};
}

using PostOnlyTest = GrinderTest;

TEST_F(PostOnlyTest, QuotesGoOutAloOnlyWhenAskedFor) {
  for (const bool post_only : {false, true}) {
    SCOPED_TRACE(post_only);
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    fresh.update_settings(Json{{"post_only", post_only}});
    // Stopped at the first sleep, so exactly one placement of two orders is judged.
    fresh_clock->on_every_sleep([&](double) { fresh.stop(); });
    fresh.start();
    fresh.join_worker();
    const auto orders = fresh_exchange->calls_of("create_order");
    ASSERT_EQ(orders.size(), 2u);
    for (const auto& order : orders) EXPECT_EQ(order.args["time_in_force"], post_only ? "alo" : "gtc");
  }
}

TEST_F(PostOnlyTest, QuotesSeenRestingAreLookedForOnce) {
  grinder->update_settings(Json{{"post_only", true}});
  exchange->script("get_open_orders", reply(kNoOrders));
  exchange->script("get_open_orders", reply(orders_on({"buy", "sell"})));
  run_sleeps(4);
  // The query in pass 1 comes before the placement and the one in pass 2 is the look. Both sides
  // were seen, so passes 3 and 4 don't ask again.
  EXPECT_EQ(passes_of(*exchange, "get_open_orders"), (std::vector<int>{1, 2}));
  EXPECT_EQ(passes_of(*exchange, "create_order"), (std::vector<int>{1, 1}));
  EXPECT_TRUE(containing(user_lines(), "只挂单").empty());
}

TEST_F(PostOnlyTest, ARefusedSideSendsBothAgainAroundTheNewMark) {
  grinder->update_settings(Json{{"post_only", true}});
  exchange->script("get_open_orders", reply(kNoOrders));
  exchange->script("get_open_orders", reply(orders_on({"sell"})));  // the buy met the price on arrival
  run_sleeps(3);
  EXPECT_EQ(passes_of(*exchange, "cancel_all_orders"), (std::vector<int>{2, 3, 3}));  // then the stop's and the exit's
  // Pass 2 finds the buy gone and cancels the sell that still rests; pass 3 then sends both sides.
  // Sending only the buy would leave the pair around two different marks.
  EXPECT_EQ(passes_of(*exchange, "create_order"), (std::vector<int>{1, 1, 3, 3}));
  EXPECT_EQ(containing(user_lines(), "⚠️ 只挂单 (alo) 的买单到达时会立即成交，已被交易所拒绝：按现价重新挂单").size(), 1u);
  for (const auto& order : exchange->calls_of("create_order")) EXPECT_EQ(order.args["time_in_force"], "alo");
}

TEST_F(PostOnlyTest, AnUnansweredLookIsAskedAgainAndNeverTakenAsARefusal) {
  grinder->update_settings(Json{{"post_only", true}});
  exchange->script("get_open_orders", reply(kNoOrders));
  exchange->script("get_open_orders", fail_status(500, "Internal Server Error"));
  exchange->script("get_open_orders", reply(orders_on({"buy", "sell"})));
  run_sleeps(4);
  // The failed look in pass 2 leaves the question open, so pass 3 asks again, and pass 4 has
  // nothing left to ask. Taking the failure as a refusal would have cancelled two good quotes.
  EXPECT_EQ(passes_of(*exchange, "get_open_orders"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(passes_of(*exchange, "cancel_all_orders"), (std::vector<int>{4, 4}));  // the stop's and the exit's only
  EXPECT_EQ(passes_of(*exchange, "create_order"), (std::vector<int>{1, 1}));
}

}  // namespace
}  // namespace campaign_desk::testing

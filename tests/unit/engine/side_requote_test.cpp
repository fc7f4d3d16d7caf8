// The one-side re-quote (requote_one_side): a drift replaces only the quote
// that left its band, the new order going out before the old one is
// cancelled by its id; when the margin may not carry the extra order, or a
// cancel fails, both go as without it. The fake holds a small book so the
// open-orders answer shows what was placed and cancelled.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "exchange/request_errors.h"
#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

Json price_of(double mark) { return {{"mark_price", shortest_number_text(mark)}}; }

// Orders by id as the exchange holds them, behind the fake's answers.
struct Book {
  struct Order {
    std::string side;
    std::string price;
  };
  std::mutex mutex;
  std::map<std::int64_t, Order> orders;
  std::map<std::int64_t, Order> placed;  // every order ever placed
  std::int64_t next_id = 1;

  // The ids of the orders placed on `side`, in order (the two sides of a
  // placement arrive in either order).
  std::vector<std::int64_t> ids_of(const std::string& side) {
    std::lock_guard lock(mutex);
    std::vector<std::int64_t> ids;
    for (const auto& [id, order] : placed)
      if (order.side == side) ids.push_back(id);
    return ids;
  }
  void add(const Json& args) {
    std::lock_guard lock(mutex);
    placed[next_id] = orders[next_id] = Order{args.at("side"), args.at("price")};
    ++next_id;
  }

  void serve(FakeExchange& exchange) {
    exchange.set_default("create_order", [this](const Json& args) {
      add(args);
      return Json{{"code", 0}, {"message", "success"}};
    });
    exchange.set_default("cancel_order", [this](const Json& args) {
      std::lock_guard lock(mutex);
      orders.erase(args.at("order_id").get<std::int64_t>());
      return Json{{"code", 0}, {"message", "success"}};
    });
    exchange.set_default("cancel_all_orders", [this](const Json&) {
      std::lock_guard lock(mutex);
      orders.clear();
      return Json::array();
    });
    exchange.set_default("get_open_orders", [this](const Json&) {
      std::lock_guard lock(mutex);
      Json result = Json::array();
      for (const auto& [id, order] : orders) result.push_back({{"id", id}, {"side", order.side}, {"price", order.price}});
      return Json{{"result", result}};
    });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return orders.size();
  }
};

class SideRequoteTest : public GrinderTest {
 protected:
  SideRequoteTest() {
    book.serve(*exchange);
    grinder->update_settings(Json{{"requote_one_side", true}, {"bps_target", 8}, {"price_adjust_threshold", 3}});
  }

  // Pass 1 places around 100000, pass 2 reads `mark`; stops at the sleep
  // that ends pass 2.
  void drift_to(double mark) {
    exchange->script("get_symbol_price", reply(price_of(100000)));
    exchange->set_default("get_symbol_price", reply(price_of(mark)));
    int sleeps = 0;
    run_until_sleep([&](double) { return ++sleeps == 2; });
  }

  std::vector<FakeCall> orders_and_cancels() const {
    std::vector<FakeCall> calls;
    for (const FakeCall& call : exchange->calls())
      if (call.op == "create_order" || call.op == "cancel_order" || call.op == "cancel_all_orders")
        calls.push_back(call);
    return calls;
  }

  Book book;
};

TEST_F(SideRequoteTest, ADriftReplacesOnlyTheSidesThatLeftTheirBands) {
  struct Case {
    const char* name;
    double mark;
    std::vector<std::string> replaced;  // the new orders' sides
    std::vector<std::string> cancelled;  // the old orders' sides, in order
    const char* line;
  };
  const Case cases[] = {
      // Up 4 bps: the bid trails at 12 bps, the ask is 4 bps off, inside [3, 11].
      {"up", 100040, {"buy"}, {"buy"}, "📉 价格变化 4.0 bps，仅重挂买单"},
      {"down", 99960, {"sell"}, {"sell"}, "📉 价格变化 4.0 bps，仅重挂卖单"},
      // Up 6 bps: the ask is 2 bps off, within a further threshold's drift.
      {"up_far", 100060, {"buy", "sell"}, {"buy", "sell"}, "📉 价格变化 6.0 bps，先挂新单再撤旧单，重挂买单和卖单"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh_clock = std::make_shared<ManualClock>();
    auto fresh_exchange = std::make_shared<FakeExchange>(fresh_clock);
    Book fresh_book;
    fresh_book.serve(*fresh_exchange);
    DualCampaignGrinder fresh(fresh_exchange, "acct", fresh_clock);
    UserLog log;
    fresh.set_log_callback(log.callback());
    fresh.update_settings(Json{{"requote_one_side", true}, {"bps_target", 8}, {"price_adjust_threshold", 3}});
    fresh_exchange->script("get_symbol_price", reply(price_of(100000)));
    fresh_exchange->set_default("get_symbol_price", reply(price_of(c.mark)));
    int sleeps = 0;
    fresh_clock->on_every_sleep([&](double) {
      if (++sleeps == 2) fresh.stop();
    });
    fresh.start();
    fresh.join_worker();

    const std::vector<FakeCall> orders = fresh_exchange->calls_of("create_order");
    ASSERT_EQ(orders.size(), 2 + c.replaced.size());
    std::vector<std::string> replaced;
    for (std::size_t i = 2; i < orders.size(); ++i) {
      replaced.push_back(orders[i].args["side"]);
      const double expected = orders[i].args["side"] == "buy" ? c.mark * (1 - 8e-4) : c.mark * (1 + 8e-4);
      EXPECT_EQ(orders[i].args["price"], fmt::format("{:.2f}", expected));
    }
    std::sort(replaced.begin(), replaced.end());  // two new orders go out together
    EXPECT_EQ(replaced, c.replaced);
    std::vector<std::int64_t> cancelled;
    for (const FakeCall& call : fresh_exchange->calls_of("cancel_order")) cancelled.push_back(call.args["order_id"]);
    std::vector<std::int64_t> expected_ids;
    for (const std::string& side : c.cancelled) expected_ids.push_back(fresh_book.ids_of(side).front());
    EXPECT_EQ(cancelled, expected_ids);
    // Both sides rested all the way: the cancel-all came only with the stop.
    EXPECT_EQ(fresh.state().current_mark_price, c.mark);
    EXPECT_TRUE(has_line(log.lines(), c.line));
    EXPECT_TRUE(containing(log.lines(), "重新挂单").empty());
  }
}

TEST_F(SideRequoteTest, TheNewOrderGoesOutBeforeTheOldIsCancelled) {
  drift_to(100040);
  const std::vector<FakeCall> calls = orders_and_cancels();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[2].op, "create_order");
  EXPECT_EQ(calls[2].args["side"], "buy");
  EXPECT_EQ(calls[3].op, "cancel_order");
  EXPECT_EQ(calls[3].args["order_id"], book.ids_of("buy").front());
  // No cancel-all before the stop's: the sell side never went without a quote.
  EXPECT_EQ(passes_of(*exchange, "cancel_all_orders").front(), 2);
  EXPECT_EQ(std::count_if(calls.begin(), calls.begin() + 4, [](const FakeCall& c) { return c.op == "cancel_all_orders"; }),
            0);
}

TEST_F(SideRequoteTest, TheKeptSideIsReplacedOnceTheMarkComesWithinTheThreshold) {
  exchange->script("get_symbol_price", reply(price_of(100000)));  // placed: bid 99920, ask 100080
  exchange->script("get_symbol_price", reply(price_of(100040)));  // the bid is replaced, the ask kept
  exchange->script("get_symbol_price", reply(price_of(100045)));  // 0.5 bps from the reference, the ask 3.5 bps off
  exchange->set_default("get_symbol_price", reply(price_of(100060)));  // 2 bps from it, the ask 2 bps off
  int sleeps = 0;
  run_until_sleep([&](double) { return ++sleeps == 4; });
  EXPECT_EQ(passes_of(*exchange, "create_order"), (std::vector<int>{1, 1, 2, 4}));
  const std::vector<FakeCall> orders = exchange->calls_of("create_order");
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[3].args["side"], "sell");
  EXPECT_EQ(orders[3].args["price"], "100140.05");
  std::vector<std::int64_t> cancelled;
  for (const FakeCall& call : exchange->calls_of("cancel_order")) cancelled.push_back(call.args["order_id"]);
  EXPECT_EQ(cancelled, (std::vector<std::int64_t>{book.ids_of("buy").front(), book.ids_of("sell").front()}));
  EXPECT_TRUE(has_line(user_lines(), "📉 价格变化 2.0 bps，仅重挂卖单"));
  EXPECT_EQ(grinder->state().current_mark_price, 100060);
}

TEST_F(SideRequoteTest, BothModeStillCancelsBothFirst) {
  grinder->update_settings(Json{{"requote_one_side", false}});
  drift_to(100040);
  EXPECT_EQ(exchange->count("cancel_order"), 0u);
  const std::vector<FakeCall> calls = orders_and_cancels();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[2].op, "cancel_all_orders");
  EXPECT_TRUE(has_line(user_lines(), "📉 价格变化 4.0 bps，重新挂单"));
}

TEST_F(SideRequoteTest, WithoutMarginForTheExtraOrderBothAreCancelledFirst) {
  // Each quote holds 0.005 × 100040 / 10 ≈ 50 of margin: 120 carries the
  // two resting, not a third.
  exchange->set_default("get_balance", reply({{"cross_available", "120"}}));
  drift_to(100040);
  EXPECT_EQ(exchange->count("cancel_order"), 0u);
  EXPECT_EQ(exchange->calls_of("create_order").size(), 2u);  // the re-placement comes in the next pass
  EXPECT_TRUE(has_line(user_lines(), "⚠️ 价格变化 4.0 bps，可用保证金不足以先挂新单，改为双边撤单后重挂"));
  EXPECT_TRUE(has_line(user_lines(), "📉 价格变化 4.0 bps，重新挂单"));
  EXPECT_FALSE(grinder->state().has_active_orders);
}

TEST_F(SideRequoteTest, AFillDuringTheOverlapIsHedgedAndNothingIsLeftAfterStop) {
  // The old bid fills between the new bid's placement and its cancel.
  exchange->script("cancel_order", [this](const Json&) -> Json {
    exchange->set_default("get_positions", reply(Json::array({{{"qty", "0.005"}, {"entry_price", "99920"}}})));
    throw HttpStatusError(400, "Bad Request", "https://example/api/cancel_order", R"({"message":"order 1 is already filled"})");
  });
  exchange->set_default("close_position", [this](const Json&) {
    exchange->set_default("get_positions", reply(Json::array()));
    return Json{{"code", 0}};
  });
  exchange->script("get_symbol_price", reply(price_of(100000)));
  exchange->set_default("get_symbol_price", reply(price_of(100040)));
  run_until_sleep([this](double) { return exchange->count("close_position") > 0; });

  EXPECT_EQ(exchange->count("close_position"), 1u);
  EXPECT_TRUE(has_line(user_lines(), "⚠️ 价格变化 4.0 bps，撤销旧单失败，改为双边撤单后重挂"));
  // The hedge ran in the pass after the overlap.
  EXPECT_EQ(passes_of(*exchange, "close_position"), (std::vector<int>{3}));
  EXPECT_EQ(book.size(), 0u);
  EXPECT_EQ(exchange->ops().back(), "cancel_all_orders");  // the exit's cancel
}

TEST_F(SideRequoteTest, ARefusedNewOrderKeepsTheOldOneAndTheReference) {
  exchange->script("get_symbol_price", reply(price_of(100000)));
  exchange->set_default("get_symbol_price", reply(price_of(100040)));
  exchange->script("create_order", 2, [this](const Json& args) {
    book.add(args);
    return Json{{"code", 0}, {"message", "success"}};
  });
  exchange->script("create_order", reply({{"code", 400}, {"message", "rejected"}}));
  int sleeps = 0;
  run_until_sleep([&](double) { return ++sleeps == 3; });

  // Pass 2's new bid was rejected: its old bid stays and nothing is
  // cancelled; pass 3 tries the bid again and replaces it.
  EXPECT_EQ(passes_of(*exchange, "create_order"), (std::vector<int>{1, 1, 2, 3}));
  std::vector<std::int64_t> cancelled;
  for (const FakeCall& call : exchange->calls_of("cancel_order")) cancelled.push_back(call.args["order_id"]);
  EXPECT_EQ(cancelled, (std::vector<std::int64_t>{book.ids_of("buy").front()}));
  EXPECT_EQ(passes_of(*exchange, "cancel_all_orders").front(), 3);  // the stop's
  EXPECT_EQ(containing(user_lines(), "仅重挂买单").size(), 1u);
  EXPECT_EQ(grinder->state().current_mark_price, 100040);
}

}  // namespace
}  // namespace campaign_desk::testing

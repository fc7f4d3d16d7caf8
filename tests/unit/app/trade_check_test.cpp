// The trading preflight over a scripted exchange: the fields the engine reads
// named when an answer lacks them, and the check's order cancelled and
// confirmed gone whatever fails once it was sent, with the account's own
// orders left alone.
#include <gtest/gtest.h>

#include "app/answer_field_check.h"
#include "app/trade_check.h"
#include "exchange/request_errors.h"
#include "tests/support/fake_exchange.h"

namespace campaign_desk::app {
namespace {

using testing::FakeExchange;
using testing::ManualClock;
using testing::reply;

// An empty problem list means the answer is usable. In a FieldProblem an empty second text means
// the field is missing, and any other text says why it cannot be read. Numbers may arrive as text
// for prices and balances, but new_order's code must be a real number, so "0" is refused. A null
// positions answer counts as no positions, and a mark price of 0 with no last_price is reported
// like a missing one.
TEST(FieldProblems, NamesEachFieldTheEngineReads) {
  const struct {
    AnswerKind kind;
    const char* answer;
    std::vector<FieldProblem> problems;
  } cases[] = {
      {AnswerKind::symbol_price, R"({"mark_price":"100000.5","last_price":"100000"})", {}},
      {AnswerKind::symbol_price, R"({"mark_price":"","last_price":"99999.1"})", {}},  // the engine falls back
      {AnswerKind::symbol_price, R"({"mark_price":0})", {{"query_symbol_price.mark_price（或 last_price）", ""}}},
      {AnswerKind::symbol_price, R"({"index_price":"1"})", {{"query_symbol_price.mark_price（或 last_price）", ""}}},
      {AnswerKind::balance, R"({"cross_available":"12.5"})", {}},
      {AnswerKind::balance, R"({"code":0})", {{"query_balance.cross_available", ""}}},
      {AnswerKind::balance, R"({"cross_available":"n/a"})", {{"query_balance.cross_available", "不是数字"}}},
      {AnswerKind::positions, R"([])", {}},
      {AnswerKind::positions, R"(null)", {}},
      {AnswerKind::positions, R"([{"qty":"-0.002","entry_price":"100000"}])", {}},
      {AnswerKind::positions, R"({"result":[]})", {{"query_positions", "不是数组"}}},
      {AnswerKind::positions, R"([{"qty":"0.001","entry_price":"1"},{"size":"0.001"}])",
       {{"query_positions[1].qty", ""}, {"query_positions[1].entry_price", ""}}},
      {AnswerKind::open_orders, R"({"result":[{"id":1},{"id":"2"}]})", {}},
      {AnswerKind::open_orders, R"({"data":[]})", {{"query_open_orders.result", ""}}},
      {AnswerKind::open_orders, R"({"result":{}})", {{"query_open_orders.result", "不是数组"}}},
      {AnswerKind::open_orders, R"({"result":[{"id":1},{"order_id":2},{"id":null}]})",
       {{"query_open_orders.result[1].id", ""}, {"query_open_orders.result[2].id", ""}}},
      {AnswerKind::new_order, R"({"code":0,"message":"success"})", {}},
      {AnswerKind::new_order, R"({"message":"success"})", {{"new_order.code", ""}}},
      {AnswerKind::new_order, R"({"code":"0"})", {{"new_order.code", "不是数字"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(field_problems(c.kind, Json::parse(c.answer)), c.problems) << answer_name(c.kind) << " " << c.answer;

  // Missing fields are gathered on one line and unreadable ones on a second with their reason, so
  // the middle entry moves behind the third.
  EXPECT_EQ(field_problems_text({{"query_balance.cross_available", ""},
                                 {"query_positions", "不是数组"},
                                 {"query_open_orders.result[0].id", ""}}),
            "❌ 缺少字段: query_balance.cross_available, query_open_orders.result[0].id\n"
            "❌ 字段无法读取: query_positions（不是数组）");
}

// An account's open orders as the exchange keeps them: the check's buy joins
// them when accepted, a cancel by id takes one out.
class TradeCheckTest : public ::testing::Test {
 protected:
  // The account starts with one order of its own, id 7, which no test may lose. The handlers read
  // book when called, not when set, so an accepted order or a cancel shows in the next listing.
  void SetUp() override {
    book = Json::array({Json{{"id", 7}, {"side", "sell"}, {"price", "101000.00"}, {"qty", "0.010"}}});
    exchange.set_default("get_open_orders", [this](const Json&) { return Json{{"result", book}}; });
    // The answer carries a code and a message but no id, so the check can learn id 8 only from a
    // later listing.
    exchange.set_default("create_order", [this](const Json& order) {
      book.push_back({{"id", 8}, {"side", order["side"]}, {"price", order["price"]}, {"qty", order["qty"]}});
      return Json{{"code", 0}, {"message", "success"}};
    });
    // The id is recorded before the possible failure, so cancelled_one lists attempts, not
    // successes. On failure the order stays in the book.
    cancels.cancel_one = [this](const Json& id) {
      cancelled_one.push_back(id);
      if (cancel_one_fails) throw RequestError("Connection aborted.");
      remove(id);
      return Json{{"code", 0}};
    };
    cancels.cancel_batch = [this](const Json& ids) {
      cancelled_batches.push_back(ids);
      for (const auto& id : ids) remove(id);
      return Json{{"code", 0}};
    };
  }

  // Ids are compared as JSON values. Entries are read as const, where nlohmann's operator[] needs
  // the key to exist, so every entry must have an id when this runs.
  void remove(const Json& id) {
    Json kept = Json::array();
    for (const auto& entry : book)
      if (entry["id"] != id) kept.push_back(entry);
    book = kept;
  }

  // Builds the check, runs it once and keeps its results. The default predicate never asks for a
  // stop; a test passes its own to stop at a chosen call.
  TradeCheckOutcome run_check(std::function<bool()> stop_requested = [] { return false; }) {
    TradeCheck check(exchange, cancels, TradeCheckSettings{}, [this](const StepReport& step) { reported.push_back(step); });
    // Pauses move the manual clock instead of sleeping: 500 ms advances it by 0.5 seconds. Polling
    // therefore costs no real time, yet a test can still read how long was waited.
    check.set_pause([this](std::chrono::milliseconds time) { clock->advance(time.count() / 1000.0); });
    check.set_stop_requested(std::move(stop_requested));
    TradeCheckOutcome outcome = check.run();
    // Read while the check is still alive, because it is local to this function and the tests look
    // at the text afterwards.
    outstanding_after = check.outstanding_text();
    return outcome;
  }

  bool still_has(int id) const {
    for (const auto& entry : book)
      if (entry["id"] == id) return true;
    return false;
  }

  // Must stay declared above exchange: members are initialised in declaration order, and exchange
  // is built from this clock.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeExchange exchange{clock};
  OrderCancels cancels;
  Json book;
  // Makes the single cancel throw, which leaves the batch cancel as the way to remove the order.
  bool cancel_one_fails = false;
  std::vector<Json> cancelled_one;
  std::vector<Json> cancelled_batches;
  std::vector<StepReport> reported;
  std::string outstanding_after;
};

TEST_F(TradeCheckTest, PlacesFarBelowTheMarkCancelsItsOwnOrderAndLeavesTheOthers) {
  const TradeCheckOutcome outcome = run_check();
  EXPECT_EQ(outcome.verdict, TradeCheckOutcome::Verdict::passed);
  ASSERT_EQ(exchange.count("create_order"), 1u);
  const Json order = exchange.calls_of("create_order").front().args;
  EXPECT_EQ(order["price"], "95000.00");
  EXPECT_EQ(order["qty"], "0.001");
  EXPECT_EQ(order["time_in_force"], "alo");
  EXPECT_EQ(order["reduce_only"], false);
  EXPECT_EQ(cancelled_one, std::vector<Json>{8});
  EXPECT_TRUE(still_has(7));
  EXPECT_FALSE(still_has(8));
  // Cancelling everything would also take order 7, so with a foreign order present this call must
  // not be made.
  EXPECT_EQ(exchange.count("cancel_all_orders"), 0u);
  // Each step reports once, so a step that was skipped without a report would show here as a wrong
  // count.
  ASSERT_EQ(reported.size(), static_cast<std::size_t>(TradeCheck::kStepCount));
  for (const auto& step : reported) EXPECT_EQ(step.verdict, StepReport::Verdict::passed) << step.title << step.detail;
  EXPECT_EQ(outstanding_after, "");
}

TEST_F(TradeCheckTest, AStopOnceTheOrderIsSentStillCancelsAndConfirms) {
  // The predicate turns true as soon as create_order has been called, so the stop is seen with the
  // order already in the book. Stopping must not skip the cancel and the confirming listing.
  const TradeCheckOutcome outcome = run_check([this] { return exchange.count("create_order") > 0; });
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.verdict, TradeCheckOutcome::Verdict::failed);
  EXPECT_EQ(cancelled_one, std::vector<Json>{8});
  EXPECT_FALSE(still_has(8));
  EXPECT_TRUE(still_has(7));
  EXPECT_TRUE(outcome.remaining.empty());
}

TEST_F(TradeCheckTest, AStopBeforeTheOrderPlacesNothing) {
  // The balance is read before the order is placed, so a stop triggered by that read must keep
  // create_order from being called at all.
  const TradeCheckOutcome outcome = run_check([this] { return exchange.count("get_balance") > 0; });
  EXPECT_EQ(outcome.verdict, TradeCheckOutcome::Verdict::failed);
  EXPECT_FALSE(outcome.order_sent);
  EXPECT_EQ(exchange.count("create_order"), 0u);
}

TEST_F(TradeCheckTest, FailedReadsAfterTheOrderAreWaitedOutAndTheOrderCancelled) {
  // The scripted answer holds a copy of the book from this moment, with order 7 alone. After it
  // and the two timeouts the default handler answers again and shows order 8.
  exchange.script("get_open_orders", reply(Json{{"result", book}}));  // before the order
  exchange.script("get_open_orders", 2, testing::fail_timeout());
  const TradeCheckOutcome outcome = run_check();
  EXPECT_EQ(cancelled_one, std::vector<Json>{8});
  EXPECT_FALSE(still_has(8));
  EXPECT_TRUE(outcome.remaining.empty());
  EXPECT_GE(clock->elapsed(), 2.0);  // polled on through the failures
}

// The thrown error leaves order 8 in the book, so only the batch can clear it. The run ends as
// failed although nothing remains, since a step went wrong on the way.
TEST_F(TradeCheckTest, AFailedCancelFallsBackToABatchOfItsOwnIdsOnly) {
  cancel_one_fails = true;
  const TradeCheckOutcome outcome = run_check();
  EXPECT_EQ(outcome.verdict, TradeCheckOutcome::Verdict::failed);  // the cancel step failed
  ASSERT_EQ(cancelled_batches.size(), 1u);
  EXPECT_EQ(cancelled_batches.front(), Json::array({8}));
  EXPECT_FALSE(still_has(8));
  EXPECT_TRUE(still_has(7));
  EXPECT_EQ(exchange.count("cancel_all_orders"), 0u);  // the account had an order of its own
  EXPECT_TRUE(outcome.remaining.empty());
}

TEST_F(TradeCheckTest, ACancelRefusedInTheAnswerBodyFallsBackToo) {
  // Returns normally with a non-zero code, so success has to be judged from the answer's body and
  // not from the absence of an exception. It replaces the fixture's handler, so nothing leaves the
  // book.
  cancels.cancel_one = [](const Json&) { return Json{{"code", 1}, {"message", "busy"}}; };
  const TradeCheckOutcome outcome = run_check();
  // Index 6 is the seventh step, the cancel. Its detail must name the order together with the code
  // and message of the refusal.
  EXPECT_EQ(outcome.steps[6].report.verdict, StepReport::Verdict::failed);
  EXPECT_NE(outcome.steps[6].report.detail.find("id 8: code 1，busy"), std::string::npos) << outcome.steps[6].report.detail;
  ASSERT_EQ(cancelled_batches.size(), 1u);
  EXPECT_FALSE(still_has(8));
  EXPECT_TRUE(outcome.remaining.empty());
}

TEST_F(TradeCheckTest, AnOrderThatWillNotGoIsNamedLoudly) {
  // The return type is written out because a lambda that only throws would deduce void and could
  // not serve where a Json is returned.
  cancels.cancel_one = [](const Json&) -> Json { throw RequestError("Connection aborted."); };
  cancels.cancel_batch = [](const Json&) -> Json { throw RequestError("Connection aborted."); };
  const TradeCheckOutcome outcome = run_check();
  // left_behind differs from failed: it means the order may still be open. The id must then reach
  // the outcome, the outstanding text and the summary, so that someone can cancel it by hand.
  EXPECT_EQ(outcome.verdict, TradeCheckOutcome::Verdict::left_behind);
  EXPECT_EQ(outcome.remaining, std::vector<std::string>{"8"});
  EXPECT_NE(outstanding_after.find("id 8"), std::string::npos) << outstanding_after;
  EXPECT_TRUE(still_has(7));
  EXPECT_EQ(exchange.count("cancel_all_orders"), 0u);
  EXPECT_NE(trade_check_summary_text(outcome).find("🚨 交易预检的订单可能仍在交易所: id 8"), std::string::npos);
}

TEST_F(TradeCheckTest, AnOrderOfUnknownFateIsLookedForAndCancelled) {
  // The order enters the book and the caller still gets a timeout, so a failed create_order does
  // not prove that nothing was placed. The check has to search the listing and finds id 9.
  exchange.script("create_order", [this](const Json& order) -> Json {
    book.push_back({{"id", 9}, {"side", "buy"}, {"price", order["price"]}, {"qty", order["qty"]}});
    throw RequestTimeout("Read timed out. (read timeout=60)");
  });
  const TradeCheckOutcome outcome = run_check();
  EXPECT_EQ(outcome.verdict, TradeCheckOutcome::Verdict::failed);
  EXPECT_EQ(cancelled_one, std::vector<Json>{9});
  EXPECT_FALSE(still_has(9));
  EXPECT_TRUE(outcome.remaining.empty());
}

TEST_F(TradeCheckTest, AnOrderListingWithoutIdsPlacesNothing) {
  // The listing's second entry, index 1 behind order 7, has no id. The check refuses before
  // sending, as it could not tell its own order by id in such a listing.
  book.push_back({{"order_id", 5}});
  const TradeCheckOutcome outcome = run_check();
  EXPECT_FALSE(outcome.order_sent);
  EXPECT_EQ(exchange.count("create_order"), 0u);
  EXPECT_EQ(outcome.field_problems, (std::vector<FieldProblem>{{"query_open_orders.result[1].id", ""}}));
}

}  // namespace
}  // namespace campaign_desk::app

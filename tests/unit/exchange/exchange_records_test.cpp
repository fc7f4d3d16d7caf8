// The records the exchange's answers are read into: what each reads from
// good answers, absent fields, null, empty text, numbers as text and answers
// of the wrong shape, and the error each failed read gives.
#include "exchange/exchange_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace campaign_desk {
namespace {

// What one read gives: a number, or an AnswerShapeError with this text.
struct Error {
  std::string text;
};
using Outcome = std::variant<double, Error>;

Outcome outcome_of(const std::function<double()>& read) {
  try {
    return read();
  } catch (const AnswerShapeError& error) {
    return Error{error.what()};
  }
}

void expect_outcome(const Outcome& got, const Outcome& expected, const std::string& what) {
  if (const auto* number = std::get_if<double>(&expected)) {
    ASSERT_TRUE(std::holds_alternative<double>(got)) << what << ": " << std::get<Error>(got).text;
    EXPECT_EQ(std::get<double>(got), *number) << what;
  } else {
    ASSERT_TRUE(std::holds_alternative<Error>(got)) << what << " read " << std::get<double>(got);
    EXPECT_EQ(std::get<Error>(got).text, std::get<Error>(expected).text) << what;
  }
}

TEST(ExchangeRecords, PriceReadsTheMarkAndFallsBackToTheLastPrice) {
  const struct {
    const char* answer;
    Outcome mark_or_last;  // the placement's price
    Outcome mark;          // the drift test's price
  } cases[] = {
      {R"({"mark_price":"100000","last_price":"99990"})", 100000.0, 100000.0},
      {R"({"mark_price":100000.5})", 100000.5, 100000.5},
      {R"({"last_price":"97000"})", 97000.0, 0.0},
      {R"({"mark_price":null,"last_price":97000})", 97000.0, 0.0},
      {R"({"mark_price":"","last_price":"97000"})", 97000.0, 0.0},
      {R"({"mark_price":0,"last_price":"97000"})", 97000.0, 0.0},
      {R"({"mark_price":"0"})", 0.0, 0.0},  // a non-empty text: read, though it reads as 0
      {R"({})", 0.0, 0.0},
      {R"({"last_price":null})", Error{"last_price is not a number: null"}, 0.0},
      {R"({"mark_price":"abc","last_price":"97000"})", Error{"mark_price is not a number: abc"},
       Error{"mark_price is not a number: abc"}},
      {R"({"mark_price":true})", Error{"mark_price is not a number: true"}, Error{"mark_price is not a number: true"}},
      {R"([1])", Error{"no record holding last_price: [1]"}, Error{"no record holding mark_price: [1]"}},
      {"null", Error{"no record holding last_price: null"}, Error{"no record holding mark_price: null"}},
      {R"("")", Error{"no record holding last_price: "}, Error{"no record holding mark_price: "}},
  };
  for (const auto& c : cases) {
    const SymbolPrice price = parse_symbol_price(Json::parse(c.answer));
    EXPECT_EQ(price.raw, Json::parse(c.answer));
    expect_outcome(outcome_of([&] { return price.mark_or_last(); }), c.mark_or_last, std::string(c.answer) + " mark_or_last");
    expect_outcome(outcome_of([&] { return price.mark(); }), c.mark, std::string(c.answer) + " mark");
  }
}

TEST(ExchangeRecords, BalanceCountsAnAbsentFigureAsZero) {
  const struct {
    const char* answer;
    Outcome cross_available;
  } cases[] = {
      {R"({"cross_available":"9.99","equity":"12"})", 9.99},
      {R"({"cross_available":1000})", 1000.0},
      {R"({"equity":"12"})", 0.0},
      {R"({"cross_available":null})", Error{"cross_available is not a number: null"}},
      {R"({"cross_available":""})", Error{"cross_available is not a number: "}},
      {R"({"cross_available":"lots"})", Error{"cross_available is not a number: lots"}},
      {R"([])", Error{"no record holding cross_available: []"}},
  };
  for (const auto& c : cases)
    expect_outcome(outcome_of([&] { return parse_balance(Json::parse(c.answer)).cross_available_or_zero(); }),
                   c.cross_available, c.answer);

  const Balance balance = parse_balance(Json::parse(R"({"cross_available":"5","equity":7})"));
  EXPECT_TRUE(balance.equity.present());
  EXPECT_EQ(balance.equity.value(), 7);
  EXPECT_FALSE(balance.cross_balance.present());
}

TEST(ExchangeRecords, PositionsAreAListAndASingleRecordCountsAsOne) {
  const struct {
    const char* answer;
    std::variant<std::size_t, Error> entries;
    Outcome first_qty;  // -1: no position
  } cases[] = {
      {R"([{"qty":"-0.002","entry_price":"100000"},{"qty":"5"}])", std::size_t{2}, -0.002},
      {R"({"qty":1})", std::size_t{1}, 1.0},
      {"[]", std::size_t{0}, -1.0},
      {"null", std::size_t{0}, -1.0},
      {"{}", std::size_t{0}, -1.0},
      {R"([{"size":1}])", std::size_t{1}, Error{"position record without qty"}},
      {R"([{"qty":"abc"}])", std::size_t{1}, Error{"position qty is not a number: abc"}},
      {R"([{"qty":[]}])", std::size_t{1}, Error{"position qty is not a number: []"}},
      {"[7]", std::size_t{1}, Error{"position record without qty"}},
      {R"("x")", Error{"position list expected: x"}, Error{"position list expected: x"}},
      {"0", Error{"position list expected: 0"}, Error{"position list expected: 0"}},
  };
  for (const auto& c : cases) {
    const Positions positions = parse_positions(Json::parse(c.answer));
    if (const auto* count = std::get_if<std::size_t>(&c.entries)) {
      ASSERT_TRUE(positions.shape_ok()) << c.answer;
      EXPECT_EQ(positions.entries().size(), *count) << c.answer;
    } else {
      EXPECT_FALSE(positions.shape_ok()) << c.answer;
      try {
        positions.entries();
        ADD_FAILURE() << c.answer << " gave a list";
      } catch (const AnswerShapeError& error) {
        EXPECT_EQ(error.what(), std::get<Error>(c.entries).text);
      }
    }
    expect_outcome(outcome_of([&] { return positions.first_qty().value_or(-1); }), c.first_qty, c.answer);
  }
}

TEST(ExchangeRecords, PositionEntriesReadTheirQuantityByEachRule) {
  const Positions positions = parse_positions(Json::parse(R"([{"qty":"0.005","entry_price":99950},{"side":"buy"},3])"));
  const auto& entries = positions.entries();
  EXPECT_EQ(entries[0].required_qty(), 0.005);
  EXPECT_EQ(entries[0].entry_price.value(), 99950);
  EXPECT_EQ(entries[1].qty_or_zero(), 0);
  expect_outcome(outcome_of([&] { return entries[1].required_qty(); }), Error{"missing field qty"}, "no qty");
  expect_outcome(outcome_of([&] { return entries[2].qty_or_zero(); }), Error{"no record holding qty: 3"}, "no record");
  expect_outcome(outcome_of([&] { return entries[2].required_qty(); }), Error{"missing field qty"}, "no record");
  EXPECT_EQ(entries[2].raw, 3);
}

TEST(ExchangeRecords, OpenOrdersAreTheResultListAndAMissingListIsEmpty) {
  const struct {
    const char* answer;
    std::variant<std::size_t, Error> orders;
    bool result_missing;
  } cases[] = {
      {R"({"result":[{"id":7,"side":"buy"},{"id":"8"}]})", std::size_t{2}, false},
      {R"({"result":[]})", std::size_t{0}, false},
      {R"({"page_size":0})", std::size_t{0}, true},
      {R"({"result":null})", std::size_t{0}, true},
      {R"({"result":{}})", Error{"open-order list expected: {\"result\": {}}"}, false},
      {R"({"result":"none"})", Error{"open-order list expected: {\"result\": \"none\"}"}, false},
      {R"([{"id":1}])", Error{"open-order list expected: [{\"id\": 1}]"}, true},
      {"null", std::size_t{0}, true},
      {"7", Error{"open-order list expected: 7"}, true},
  };
  for (const auto& c : cases) {
    const OpenOrders open = parse_open_orders(Json::parse(c.answer));
    EXPECT_EQ(open.result_missing(), c.result_missing) << c.answer;
    if (const auto* count = std::get_if<std::size_t>(&c.orders)) {
      ASSERT_TRUE(open.shape_ok()) << c.answer;
      EXPECT_EQ(open.orders().size(), *count) << c.answer;
      continue;
    }
    EXPECT_FALSE(open.shape_ok()) << c.answer;
    for (const auto& read : std::vector<std::function<void()>>{[&] { open.orders(); }, [&] { open.ids(); }}) {
      try {
        read();
        ADD_FAILURE() << c.answer << " gave a list";
      } catch (const AnswerShapeError& error) {
        EXPECT_EQ(error.what(), std::get<Error>(c.orders).text);
      }
    }
  }
}

TEST(ExchangeRecords, OpenOrderIdsAreTakenAsListed) {
  const OpenOrders open =
      parse_open_orders(Json::parse(R"({"result":[{"id":7,"side":"buy","price":"99950.00"},{"cl_ord_id":"x"},{"id":"8"},5,{"id":null}]})"));
  EXPECT_EQ(open.ids(), Json::parse(R"([7,"8",null])"));
  const auto& orders = open.orders();
  EXPECT_EQ(orders[0].side_text(), "buy");
  EXPECT_EQ(orders[0].price.number(), 99950);
  EXPECT_EQ(orders[1].side_text(), std::nullopt);
  EXPECT_FALSE(orders[3].is_record);
  EXPECT_EQ(orders[3].raw, 5);
}

TEST(ExchangeRecords, ACodedAnswerIsAcceptedOnlyByANumericZeroCode) {
  const struct {
    const char* answer;
    bool accepted;
    std::string message;  // message_or("Unknown error")
  } cases[] = {
      {R"({"code":0,"message":"success"})", true, "success"},
      {R"({"code":0.0})", true, "Unknown error"},
      {R"({"code":"0","message":"text code"})", false, "text code"},
      {R"({"code":1,"message":"insufficient margin"})", false, "insufficient margin"},
      {R"({"code":null})", false, "Unknown error"},
      {R"({"message":{"why":"no"}})", false, R"({"why": "no"})"},
      {R"({"message":null})", false, "null"},
      {"[]", false, "Unknown error"},
      {R"("")", false, "Unknown error"},
  };
  for (const auto& c : cases) {
    const Json raw = Json::parse(c.answer);
    for (const CodedAnswer& answer : {static_cast<CodedAnswer>(parse_order_answer(raw)),
                                      static_cast<CodedAnswer>(parse_leverage_answer(raw)),
                                      static_cast<CodedAnswer>(parse_cancel_answer(raw))}) {
      EXPECT_EQ(answer.accepted(), c.accepted) << c.answer;
      EXPECT_EQ(answer.message_or("Unknown error"), c.message) << c.answer;
      EXPECT_EQ(answer.raw, raw);
    }
  }
}

TEST(ExchangeRecords, CampaignFiguresKeepThePointsAsSentAndWantHoursAsANumber) {
  EXPECT_EQ(parse_maker_points(Json::parse(R"({"maker_point":"2743501"})")).maker_point, Json("2743501"));
  EXPECT_EQ(parse_maker_points(Json::parse(R"({"maker_point":2743501})")).maker_point, Json(2743501));
  EXPECT_EQ(parse_maker_points(Json::parse(R"({"maker_point":null})")).maker_point, Json());
  for (const char* without : {"{}", R"({"points":1})", "[]", "null", R"("2743501")"})
    EXPECT_EQ(parse_maker_points(Json::parse(without)).maker_point, std::nullopt) << without;

  const struct {
    const char* answer;
    Outcome hours;
  } cases[] = {
      {R"({"total_eligible_hours":12.345})", 12.345},
      {R"({"total_eligible_hours":0})", 0.0},
      {R"({"total_eligible_hours":"3.5"})", Error{"total_eligible_hours is not a number: 3.5"}},
      {R"({"total_eligible_hours":null})", Error{"total_eligible_hours is not a number: null"}},
      {R"({})", Error{"missing field total_eligible_hours"}},
      {"[]", Error{"missing field total_eligible_hours"}},
  };
  for (const auto& c : cases)
    expect_outcome(outcome_of([&] { return parse_maker_hours(Json::parse(c.answer)).hours(); }), c.hours, c.answer);
}

TEST(ExchangeRecords, AShapeErrorIsARequestError) {
  try {
    parse_positions(Json("x")).entries();
    FAIL() << "no error";
  } catch (const RequestError& error) {
    EXPECT_NE(dynamic_cast<const AnswerShapeError*>(&error), nullptr);
  }
}

// A 403 is told by the answer's status, not by "403" somewhere in a text.
TEST(ExchangeRecords, ForbiddenIsAnAnswerOf403) {
  EXPECT_TRUE(is_forbidden(HttpStatusError(403, "Forbidden", "https://perps.example/api/new_order", "")));
  EXPECT_FALSE(is_forbidden(HttpStatusError(500, "Internal Server Error", "https://perps.example/403/new_order", "")));
  EXPECT_FALSE(is_forbidden(RequestError("connect to 10.0.0.1:4030 failed")));
  EXPECT_FALSE(is_forbidden(AnswerShapeError("position qty is not a number: 403x")));
}

}  // namespace
}  // namespace campaign_desk

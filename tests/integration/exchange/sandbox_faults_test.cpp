// Injected faults of the sandbox, seen at the HTTP level and as the real
// client's error kinds.
#include <gtest/gtest.h>

#include <chrono>

#include "common/diag_log.h"
#include "exchange/request_errors.h"
#include "exchange/standx_api.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_tls_client.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using sandbox::FaultRule;
using testing::SandboxRawClient;

// Sets what a rule needs at the least; callers add latency, status or count. A count limits how
// many requests the rule affects, so tests that need normal answers afterwards set it.
FaultRule fault(const std::string& path, FaultRule::Action action) {
  FaultRule rule;
  rule.path = path;
  rule.action = action;
  return rule;
}

// Every test gets an exchange of its own, so rules left in place by one test cannot reach the
// next.
class SandboxFaults : public ::testing::Test {
 protected:
  // The client needs a running exchange, so exchange_ must stay declared before client_: members
  // are built in that order and destroyed in reverse.
  SandboxFaults() : exchange_(testing::still_market_settings()), client_(exchange_, 30) {}

  // A GET with the client's headers and a short wait for data.
  HttpResponse get(const std::string& path, std::chrono::seconds read_timeout = 5s) {
    // Built by hand instead of through client_.get so that the read timeout can be chosen for the
    // request.
    HttpRequest request;
    request.url = client_.settings().perps_origin + path;
    request.headers = client_.auth().get_auth_headers();
    request.timeouts.read = read_timeout;
    return perform_once(request, std::nullopt, client_.settings());
  }

  // Through the client's warm keep-alive session, so only the answer's own delay counts.
  std::chrono::milliseconds timed_get(const std::string& path) {
    // The status check below is an EXPECT because gtest's ASSERT macros return without a value and
    // do not compile in a function that returns one.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client_.get(path).status, 200);
    // The cast rounds down, so a result of 600 ms means that at least 600 ms really passed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  sandbox::SandboxExchange exchange_;
  SandboxRawClient client_;
};

TEST_F(SandboxFaults, LatencyIsAddedToTheChosenEndpointOnly) {
  // Its time is thrown away: connecting and the TLS handshake would otherwise be counted in the
  // first measured request.
  timed_get("/api/query_symbol_info");  // opens the connection
  // Action::none leaves the normal answer as it is, so the delay is the only effect and the status
  // is still 200.
  FaultRule fixed = fault("/api/query_balance", FaultRule::Action::none);
  fixed.latency_min = 600ms;
  exchange_.faults().add(fixed);
  FaultRule range = fault("/api/query_positions", FaultRule::Action::none);
  range.latency_min = 300ms;
  range.latency_max = 450ms;
  exchange_.faults().add(range);

  // Delayed answers have just a lower bound, since a slow machine may add any amount on top.
  EXPECT_GE(timed_get("/api/query_balance"), 600ms);
  // The rule was added without a query string and still applies here, so rules match on the path
  // alone.
  EXPECT_GE(timed_get("/api/query_positions?symbol=BTC-USD"), 300ms);
  // 300 ms is the smallest delay injected above, so a rule that leaked to this endpoint would
  // break the bound.
  EXPECT_LT(timed_get("/api/query_open_orders?symbol=BTC-USD"), 300ms);
}

TEST_F(SandboxFaults, NoAnswerRunsIntoTheTimeout) {
  exchange_.faults().add(fault("/api/query_balance", FaultRule::Action::no_answer));
  // One second instead of the usual five keeps the test short, as the whole timeout has to pass.
  EXPECT_THROW(get("/api/query_balance", 1s), RequestTimeout);
  // The rule for the balance is still active. The other endpoint answering shows that a withheld
  // answer does not block the server.
  EXPECT_EQ(get("/api/query_open_orders").status, 200);
}

TEST_F(SandboxFaults, StatusNonJsonAndDroppedConnections) {
  FaultRule unavailable = fault("/api/query_balance", FaultRule::Action::status);
  unavailable.status = 503;
  // One request uses the rule up, so the same path can be asked again below to see the normal
  // answer return.
  unavailable.count = 1;
  exchange_.faults().add(unavailable);
  const HttpResponse status = get("/api/query_balance");
  EXPECT_EQ(status.status, 503);
  EXPECT_EQ(Json::parse(status.body)["code"], 503);
  EXPECT_EQ(get("/api/query_balance").status, 200);  // count used up

  exchange_.faults().add(fault("/api/query_positions", FaultRule::Action::non_json));
  const HttpResponse html = get("/api/query_positions");
  EXPECT_EQ(html.status, 200);
  // With exceptions switched off, the parser returns a discarded value for text that is not JSON,
  // which is what is tested here.
  EXPECT_TRUE(Json::parse(html.body, nullptr, false).is_discarded());

  exchange_.faults().add(fault("/api/query_open_orders", FaultRule::Action::drop_connection));
  // Handlers are tried from the top, so the time-out comes first; the wider RequestError would
  // otherwise accept it and hide a wrong error kind. Reaching FAIL() means that the call returned
  // normally.
  try {
    get("/api/query_open_orders");
    FAIL() << "a dropped connection answered";
  } catch (const RequestTimeout&) {
    FAIL() << "a dropped connection is not a time-out";
  } catch (const RequestError&) {
  }
}

TEST_F(SandboxFaults, InterimNoContentAndNotModifiedStatusesAreAnsweredAndKeepTheConnection) {
  // Each rule is good for one request, so the request after it shows the normal answer again.
  const auto add_status = [&](int status) {
    FaultRule rule = fault("/api/query_symbol_info", FaultRule::Action::status);
    rule.status = status;
    rule.count = 1;
    exchange_.faults().add(rule);
  };
  // The fixture's client may already have opened connections, so the check at the end compares
  // with this number and not with zero.
  const std::uint64_t accepted_before = exchange_.perps_server().connections_accepted();
  testing::RawTlsClient raw(exchange_.perps_server().port(), exchange_.ca_file());
  ASSERT_FALSE(raw.handshake());

  // A 1xx goes before the normal answer.
  add_status(103);
  raw.send(testing::raw_get("/api/query_symbol_info"));
  // One request was sent, but two answers are read: the interim one here and the final one below.
  EXPECT_EQ(raw.read_answer().result_int(), 103);
  const auto answer = raw.read_answer();
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_TRUE(Json::parse(answer.body()).is_array());

  // 204 and 304 come without a body, and the connection serves on.
  for (const int status : {204, 304}) {
    add_status(status);
    raw.send(testing::raw_get("/api/query_symbol_info"));
    // Body bytes sent after a 204 or 304 would stay in the stream and be taken for the start of
    // the next answer. The plain request that follows would then fail to read its 200.
    const auto empty = raw.read_answer();
    EXPECT_EQ(empty.result_int(), static_cast<unsigned>(status));
    EXPECT_TRUE(empty.body().empty()) << status;
    raw.send(testing::raw_get("/api/query_symbol_info"));
    EXPECT_EQ(raw.read_answer().result_int(), 200) << status;
  }
  // One more than before: all the raw requests, including those after empty answers, went over a
  // single connection.
  EXPECT_EQ(exchange_.perps_server().connections_accepted(), accepted_before + 1);

  // The real client passes over the interim answer and reads the empty ones.
  add_status(100);
  EXPECT_EQ(client_.get("/api/query_symbol_info").status, 200);
  add_status(204);
  const HttpResponse no_content = client_.get("/api/query_symbol_info");
  EXPECT_EQ(no_content.status, 204);
  EXPECT_TRUE(no_content.body.empty());
}

TEST_F(SandboxFaults, DateHeaderAbsentOrMalformed) {
  FaultRule absent = fault("/api/query_symbol_info", FaultRule::Action::none);
  absent.date = FaultRule::DateFault::absent;
  absent.count = 1;
  exchange_.faults().add(absent);
  // Copied from the first rule, so it has the same path and a count of 1, and differs in the date
  // alone.
  FaultRule malformed = absent;
  malformed.date = FaultRule::DateFault::malformed;
  exchange_.faults().add(malformed);

  // The rules are used up in the order they were added: this request gets no Date, the second a
  // malformed one, and the third the normal header.
  EXPECT_FALSE(get("/api/query_symbol_info").header("Date"));
  const auto bad_date = get("/api/query_symbol_info").header("Date");
  // An ASSERT, because the next line dereferences the header and must not run without one.
  ASSERT_TRUE(bad_date);
  EXPECT_THROW(parse_http_date(*bad_date), std::invalid_argument);
  const auto good_date = get("/api/query_symbol_info").header("Date");
  ASSERT_TRUE(good_date);
  EXPECT_NO_THROW(parse_http_date(*good_date));
}

TEST_F(SandboxFaults, TheNextOrdersAreRejectedWithTheGivenCodeAndMessage) {
  exchange_.faults().reject_next_orders(2, {9001, "market closed for maintenance", 200});
  // The price is below the mark of 100000, so once accepted the order rests and can be counted as
  // open at the end.
  const Json body = {{"symbol", "BTC-USD"}, {"side", "buy"}, {"order_type", "limit"}, {"qty", "0.001"},
                     {"time_in_force", "gtc"}, {"reduce_only", false}, {"price", "99000.00"}};
  for (int i = 0; i < 2; ++i) {
    const Json answer = Json::parse(client_.post("/api/new_order", body).body);
    EXPECT_EQ(answer["code"], 9001);
    EXPECT_EQ(answer["message"], "market closed for maintenance");
  }
  // The third order is past the count of two and is accepted. The single open order below shows
  // that the two refused ones were not placed.
  EXPECT_EQ(Json::parse(client_.post("/api/new_order", body).body)["code"], 0);
  EXPECT_EQ(exchange_.account(client_.address())->open_orders.size(), 1u);
}

TEST_F(SandboxFaults, ALostAnswerCanStillCarryOutTheRequest) {
  FaultRule lost = fault("/api/new_order", FaultRule::Action::drop_connection);
  // The order is carried out before the connection drops, so the client sees a failure although
  // the exchange has acted.
  lost.process_request = true;
  lost.count = 1;
  exchange_.faults().add(lost);
  // A sell above the mark rests instead of trading, which leaves it visible in the open orders.
  const Json body = {{"symbol", "BTC-USD"}, {"side", "sell"}, {"order_type", "limit"}, {"qty", "0.001"},
                     {"time_in_force", "gtc"}, {"reduce_only", false}, {"price", "101000.00"}};
  EXPECT_THROW(client_.post("/api/new_order", body), RequestError);
  // The order exists despite the error. A RequestError is therefore no proof that nothing was
  // placed, and a caller that simply repeats the order may place it twice.
  EXPECT_EQ(exchange_.account(client_.address())->open_orders.size(), 1u);
}

// The real client turns each fault into the error kind its callers expect.
class SandboxFaultsThroughTheClient : public SandboxFaults {
 protected:
  // Shares the signed-in credentials of client_, so both act for the same account.
  SandboxFaultsThroughTheClient() : api_(client_.shared_auth()) {}
  // Declared before api_, so it captures for the client's whole life and is destroyed after it.
  diag::ScopedCapture diagnostics_;  // the client logs each failure
  StandXAPI api_;
};

TEST_F(SandboxFaultsThroughTheClient, StatusBecomesHttpStatusErrorWithTheStatus) {
  FaultRule unavailable = fault("/api/query_balance", FaultRule::Action::status);
  unavailable.status = 503;
  exchange_.faults().add(unavailable);
  try {
    api_.get_balance();
    FAIL() << "no error";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 503);
    // rfind from position 0 can match at the very start alone, so this checks that the message
    // begins with the status.
    EXPECT_EQ(std::string(error.what()).rfind("503", 0), 0u);
  }
  // The exchange's own refusal travels the same way: 403 for margin.
  OrderRequest huge{"BTC-USD", "buy", "limit", "50.000", "99000.00", "gtc"};
  try {
    // No fault is set for this path; the exchange refuses by itself. 50 BTC at 99000 is a value of
    // 4,950,000, which even at leverage 100 needs 49,500, far over the balance of 10,000.
    api_.create_order(huge);
    FAIL() << "no error";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 403);
    EXPECT_NE(std::string(error.what()).find("403"), std::string::npos);
  }
}

TEST_F(SandboxFaultsThroughTheClient, NonJsonBecomesRequestError) {
  // The status stays 200 and just the body is unreadable, so the error must come from parsing and
  // not from the status.
  exchange_.faults().add(fault("/api/query_symbol_price", FaultRule::Action::non_json));
  try {
    api_.get_symbol_price("BTC-USD");
    FAIL() << "no error";
  } catch (const HttpStatusError&) {
    FAIL() << "a 200 answer is not a status error";
  } catch (const RequestError&) {
  }
}

TEST_F(SandboxFaultsThroughTheClient, NoAnswerBecomesRequestTimeoutAfterTheCampaignQueryTimeout) {
  exchange_.faults().add(fault("/api/maker/uptime", FaultRule::Action::no_answer));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(api_.get_maker_hours(), RequestTimeout);
  // The timeout is the client's own, not one set here, so this test takes at least nine seconds.
  // The bound would catch a shorter general timeout being used for this query.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
}

TEST_F(SandboxFaultsThroughTheClient, TheClockCheckFallsBackWhenTheDateHeaderIsMissingOrMalformed) {
  for (const auto date : {FaultRule::DateFault::absent, FaultRule::DateFault::malformed}) {
    FaultRule rule = fault("/api/query_symbol_info", FaultRule::Action::none);
    rule.date = date;
    // One request per rule, so the rule of the first round is gone before the second starts.
    rule.count = 1;
    exchange_.faults().add(rule);
    ScopedPrintCapture output;
    // A failed check returns 0.0 and does not throw. That number alone would not reveal the
    // fallback, so the printed warning is looked for as well.
    EXPECT_EQ(client_.auth().sync_server_time(), 0.0);
    EXPECT_NE(output.text().find("⚠️ 时间同步"), std::string::npos);
  }
}

}  // namespace
}  // namespace campaign_desk

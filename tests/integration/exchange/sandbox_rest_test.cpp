// The sandbox's REST interface over real TLS: answer forms, refusal of bad
// input, matching, and the control endpoint.
#include <gtest/gtest.h>

#include "tests/integration/exchange/sandbox_test_client.h"

namespace campaign_desk {
namespace {

using testing::SandboxRawClient;

// Parsing does not throw: a body that is not JSON becomes a discarded value, for which is_object()
// is false, so a bad answer can show up as a failed check.
Json body_of(const HttpResponse& response) { return Json::parse(response.body, nullptr, false); }

// An empty price leaves the key out altogether. Market orders need that, because one that carries
// a price is refused with 400.
Json order(const std::string& side, const std::string& type, const std::string& qty, const std::string& tif,
           bool reduce_only, const std::string& price = "") {
  Json body = {{"symbol", "BTC-USD"}, {"side", side}, {"order_type", type}, {"qty", qty}, {"time_in_force", tif},
               {"reduce_only", reduce_only}};
  if (!price.empty()) body["price"] = price;
  return body;
}

// Without the rate limits: these tests send one wallet's requests faster
// than its credits come back (the limits have tests of their own).
sandbox::SandboxSettings unlimited_still_market() {
  sandbox::SandboxSettings settings = testing::still_market_settings();
  settings.rate_limits.enabled = false;
  return settings;
}

// Tests act through client_ over HTTPS and check the result either through the REST answers or
// directly in the exchange object. The direct view tells what really happened when an answer alone
// could mislead.
class SandboxRest : public ::testing::Test {
 protected:
  SandboxRest() : exchange_(unlimited_still_market()), client_(exchange_, 20) {}

  // Reads the exchange directly and not over HTTP. It dereferences the result, so the account must
  // exist by then. The snapshot shows one moment, which is why tests call this again after each
  // change.
  sandbox::AccountSnapshot account() { return *exchange_.account(client_.address()); }
  Json open_orders() { return body_of(client_.get("/api/query_open_orders?symbol=BTC-USD"))["result"]; }

  // Must stay ahead of client_, which is built against this exchange and has to be destroyed
  // before it.
  sandbox::SandboxExchange exchange_;
  SandboxRawClient client_;
};

TEST_F(SandboxRest, AnswersInTheFormsTheClientReads) {
  const HttpResponse info = client_.get("/api/query_symbol_info");
  EXPECT_EQ(info.status, 200);
  // The client's clock check reads the server time from this header of this endpoint.
  EXPECT_TRUE(info.header("Date"));

  const Json price = body_of(client_.get("/api/query_symbol_price?symbol=BTC-USD"));
  EXPECT_EQ(price["mark_price"], "100000.00");
  EXPECT_EQ(price["last_price"], "100000.00");

  EXPECT_EQ(body_of(client_.get("/api/query_balance"))["cross_available"], "10000.000000");
  EXPECT_EQ(body_of(client_.get("/api/query_positions?symbol=BTC-USD")), Json::array());
  EXPECT_EQ(open_orders(), Json::array());

  // The leverage has to be set before the order, as it decides the margin locked below: 0.005 ×
  // 99950 is 499.75, divided by 20 that is 24.9875, and 10000 minus it leaves 9975.0125.
  const Json leverage = body_of(client_.post("/api/change_leverage", {{"leverage", 20}, {"symbol", "BTC-USD"}}));
  EXPECT_EQ(leverage["code"], 0);
  EXPECT_EQ(leverage["message"], "success");

  const Json placed = body_of(client_.post("/api/new_order", order("buy", "limit", "0.005", "gtc", false, "99950.00")));
  EXPECT_EQ(placed["code"], 0);
  EXPECT_TRUE(placed["message"].is_string());
  const Json resting = open_orders();
  // An ASSERT, since the lines below index the first order.
  ASSERT_EQ(resting.size(), 1u);
  EXPECT_TRUE(resting[0]["id"].is_number_integer());
  EXPECT_EQ(resting[0]["symbol"], "BTC-USD");
  EXPECT_EQ(resting[0]["side"], "buy");
  EXPECT_EQ(resting[0]["price"], "99950.00");
  EXPECT_EQ(resting[0]["qty"], "0.005");
  EXPECT_EQ(resting[0]["status"], "open");
  // 0.005 BTC at 99950 over leverage 20 is locked.
  EXPECT_EQ(body_of(client_.get("/api/query_balance"))["cross_available"], "9975.012500");

  const Json by_id = body_of(client_.get("/api/query_order?order_id=" + resting[0]["id"].dump()));
  EXPECT_EQ(by_id["id"], resting[0]["id"]);

  EXPECT_TRUE(body_of(client_.get("/api/maker/uptime"))["total_eligible_hours"].is_number());
  // The default form is a number; the text form has to be switched on and is tested below.
  EXPECT_TRUE(body_of(client_.get_offchain("/v1/offchain/maker-campaign/points"))["maker_point"].is_number_integer());

  // Positions: a signed quantity and the entry price, as texts.
  client_.post("/api/new_order", order("sell", "market", "0.002", "ioc", false));
  // With no position before it, the market sell opens a short, hence the minus sign. It trades at
  // the mark of 100000, not against the account's own bid at 99950, so the entry price is the
  // mark.
  const Json positions = body_of(client_.get("/api/query_positions?symbol=BTC-USD"));
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["qty"], "-0.002");
  EXPECT_EQ(positions[0]["entry_price"], "100000.00");
}

TEST(SandboxPointsForm, MakerPointCanBeSentAsText) {
  sandbox::SandboxSettings settings = testing::still_market_settings();
  settings.points_as_text = true;
  sandbox::SandboxExchange exchange(settings);
  SandboxRawClient client(exchange, 21);
  // Compared with the text "0": a JSON number 0 would not be equal, so this checks the type along
  // with the value.
  EXPECT_EQ(body_of(client.get_offchain("/v1/offchain/maker-campaign/points"))["maker_point"], "0");
}

TEST_F(SandboxRest, BadInputIsRefusedWithA4xxAndAMessageAndServingGoesOn) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;  // sent signed when not empty
    int status;
  };
  // Starts from an order that would be accepted and changes a single key, so a refusal can be
  // blamed on that key alone.
  const auto bad_order = [](const char* key, const Json& value) {
    Json body = order("buy", "limit", "0.005", "gtc", false, "99950.00");
    // A null stands for a missing key, so this helper cannot send a JSON null. Other values
    // replace the key or, as with cl_ord_id, add it.
    if (value.is_null()) body.erase(key);
    else body[key] = value;
    return dump_compact(body);
  };
  // The bodies with 200000 brackets would exhaust the stack of a reader that recursed once per
  // level, and must end in a plain 400. Prices and quantities sent as JSON numbers are refused
  // even where the value itself would be valid.
  const std::vector<Case> cases = {
      {"unknown path", "GET", "/api/no_such_thing", "", 404},
      {"root", "GET", "/", "", 404},
      {"wrong method", "GET", "/api/new_order", "", 405},
      {"malformed JSON", "POST", "/api/new_order", R"({"symbol":"BTC-USD",)", 400},
      {"JSON array body", "POST", "/api/new_order", R"([1,2,3])", 400},
      {"JSON string body", "POST", "/api/change_leverage", R"("10")", 400},
      {"deeply nested JSON", "POST", "/api/new_order", std::string(200000, '[') + std::string(200000, ']'), 400},
      {"deeply nested field", "POST", "/api/new_order",
       R"({"symbol":)" + std::string(200000, '[') + std::string(200000, ']') + "}", 400},
      {"unknown symbol", "POST", "/api/new_order", bad_order("symbol", "DOGE-USD"), 400},
      {"symbol not text", "POST", "/api/new_order", bad_order("symbol", 1), 400},
      {"price with 3 decimals", "POST", "/api/new_order", bad_order("price", "99950.001"), 400},
      {"price as number", "POST", "/api/new_order", bad_order("price", 99950.0), 400},
      {"price not a number", "POST", "/api/new_order", bad_order("price", "cheap"), 400},
      {"price zero", "POST", "/api/new_order", bad_order("price", "0.00"), 400},
      {"price negative", "POST", "/api/new_order", bad_order("price", "-5.00"), 400},
      {"limit without price", "POST", "/api/new_order", bad_order("price", nullptr), 400},
      {"qty with 4 decimals", "POST", "/api/new_order", bad_order("qty", "0.0055"), 400},
      {"qty zero", "POST", "/api/new_order", bad_order("qty", "0"), 400},
      {"qty negative", "POST", "/api/new_order", bad_order("qty", "-0.005"), 400},
      {"qty huge", "POST", "/api/new_order", bad_order("qty", "1e12"), 400},
      {"qty as number", "POST", "/api/new_order", bad_order("qty", 0.005), 400},
      {"qty missing", "POST", "/api/new_order", bad_order("qty", nullptr), 400},
      {"side unknown", "POST", "/api/new_order", bad_order("side", "hold"), 400},
      {"order type unknown", "POST", "/api/new_order", bad_order("order_type", "stop"), 400},
      {"time in force unknown", "POST", "/api/new_order", bad_order("time_in_force", "fok"), 400},
      {"reduce_only not a flag", "POST", "/api/new_order", bad_order("reduce_only", "yes"), 400},
      {"cl_ord_id too long", "POST", "/api/new_order", bad_order("cl_ord_id", std::string(100, 'x')), 400},
      {"market order with price", "POST", "/api/new_order",
       dump_compact(order("buy", "market", "0.005", "ioc", false, "99950.00")), 400},
      {"post-only market order", "POST", "/api/new_order", dump_compact(order("buy", "market", "0.005", "alo", false)),
       400},
      {"cancel unknown order id", "POST", "/api/cancel_order", R"({"order_id":987654321})", 404},
      {"cancel without ids", "POST", "/api/cancel_order", R"({"order_id":0})", 400},
      {"cancel id as text", "POST", "/api/cancel_order", R"({"order_id":"12"})", 400},
      {"batch cancel list not array", "POST", "/api/cancel_orders", R"({"order_id_list":5})", 400},
      {"batch cancel ids not numbers", "POST", "/api/cancel_orders", R"({"order_id_list":["a"]})", 400},
      {"leverage zero", "POST", "/api/change_leverage", R"({"leverage":0,"symbol":"BTC-USD"})", 400},
      {"leverage above the maximum", "POST", "/api/change_leverage", R"({"leverage":101,"symbol":"BTC-USD"})", 400},
      {"leverage as text", "POST", "/api/change_leverage", R"({"leverage":"10","symbol":"BTC-USD"})", 400},
      {"leverage unknown symbol", "POST", "/api/change_leverage", R"({"leverage":10,"symbol":"XYZ"})", 400},
      {"query unknown order", "GET", "/api/query_order?order_id=987654321", "", 404},
      {"query order id not a number", "GET", "/api/query_order?order_id=abc", "", 400},
      {"query order without ids", "GET", "/api/query_order", "", 400},
      {"price without symbol", "GET", "/api/query_symbol_price", "", 400},
      {"price of unknown symbol", "GET", "/api/query_symbol_price?symbol=NOPE", "", 400},
      {"positions of unknown symbol", "GET", "/api/query_positions?symbol=NOPE", "", 400},
      {"depth of unknown symbol", "GET", "/api/query_depth_book?symbol=%00%ff", "", 400},
  };
  for (const auto& c : cases) {
    const std::string url = client_.settings().perps_origin + c.path;
    // The bodies go out as raw text because several are not valid JSON. The headers are signed
    // over the same string that is sent, so a refusal comes from the content and not from a
    // signature that does not match.
    const HttpResponse response = c.body.empty() ? client_.send(c.method, url, "", client_.auth().get_auth_headers())
                                                 : client_.send(c.method, url, c.body, client_.auth().get_auth_headers(c.body));
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    const Json answer = body_of(response);
    // An ASSERT, because the checks below look up keys and need an object.
    ASSERT_TRUE(answer.is_object()) << c.name;
    EXPECT_NE(answer["code"], 0) << c.name;
    EXPECT_FALSE(answer["message"].get<std::string>().empty()) << c.name;
  }
  // None of the refused requests left an order behind.
  EXPECT_TRUE(account().open_orders.empty());
  // "0.0050" passes although "0.0055" was refused above: a trailing zero does not change the
  // value, which still fits three decimals. A price without decimals is accepted too.
  const Json accepted = body_of(client_.post("/api/new_order", order("buy", "limit", "0.0050", "gtc", false, "99950")));
  EXPECT_EQ(accepted["code"], 0);
  EXPECT_EQ(account().open_orders.size(), 1u);
}

TEST_F(SandboxRest, MatchingRules) {
  // Post-only crossing the mark: accepted (submitted) but never rests.
  Json placed = body_of(client_.post("/api/new_order", order("buy", "limit", "0.005", "alo", false, "100010.00")));
  // A buy at 100010 would trade at once against the mark of 100000, which post-only forbids. The
  // answer still has code 0, so the rejection shows up in the order's status and not in the
  // answer.
  EXPECT_EQ(placed["code"], 0);
  EXPECT_TRUE(open_orders().empty());
  ASSERT_FALSE(account().closed_orders.empty());
  EXPECT_EQ(account().closed_orders.back().status, sandbox::OrderStatus::rejected);
  EXPECT_FALSE(account().position("BTC-USD"));

  // gtc rests, then fills when the mark reaches it.
  client_.post("/api/new_order", order("buy", "limit", "0.005", "gtc", false, "99950.00"));
  ASSERT_EQ(open_orders().size(), 1u);
  // The mark drops to 99940, below the bid at 99950, and the order fills at its own price. That is
  // why the entry price below is 99950 and not the new mark.
  exchange_.set_mark_price("BTC-USD", 99940.00);
  EXPECT_TRUE(open_orders().empty());
  Json positions = body_of(client_.get("/api/query_positions?symbol=BTC-USD"));
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["qty"], "0.005");
  EXPECT_EQ(positions[0]["entry_price"], "99950.00");

  // reduce_only cannot grow the position.
  const HttpResponse grow = client_.post("/api/new_order", order("buy", "market", "0.001", "ioc", true));
  // The account is long 0.005, so another buy could only add to the position.
  EXPECT_EQ(grow.status, 400);
  EXPECT_NE(body_of(grow)["message"].get<std::string>().find("reduce-only"), std::string::npos);

  // ioc market closes at the mark.
  EXPECT_EQ(body_of(client_.post("/api/new_order", order("sell", "market", "0.005", "ioc", true)))["code"], 0);
  // A closed position disappears from the list; it does not stay as an entry with quantity zero.
  EXPECT_EQ(body_of(client_.get("/api/query_positions?symbol=BTC-USD")), Json::array());
  // In numbers: the move from 99950 to 99940 costs 0.05, the maker fee is 0.049975 and the taker
  // fee 0.19988. Together that is 0.299855, which leaves 9999.700145.
  EXPECT_NEAR(account().margin.cash, 10000.0 - 0.005 * 10.0 - 0.005 * 99950.0 * 0.0001 - 0.005 * 99940.0 * 0.0004,
              1e-9);  // the move, the quote's maker fee, the close's taker fee

  // More than the margin allows: 403 with a message.
  const HttpResponse too_big = client_.post("/api/new_order", order("buy", "limit", "2.000", "gtc", false, "99000.00"));
  // The order is well formed, so it gets 403 instead of the 400 for bad input. Its value is 2 ×
  // 99000 = 198000 against about 9999.70 in cash.
  EXPECT_EQ(too_big.status, 403);
  EXPECT_NE(body_of(too_big)["message"].get<std::string>().find("insufficient margin"), std::string::npos);
}

TEST_F(SandboxRest, CancelsSingleAndBatch) {
  // All three bids lie below the mark of 100000, so they rest until they are cancelled.
  for (const char* price : {"99900.00", "99800.00", "99700.00"})
    client_.post("/api/new_order", order("buy", "limit", "0.001", "gtc", false, price));
  const Json resting = open_orders();
  ASSERT_EQ(resting.size(), 3u);
  EXPECT_EQ(body_of(client_.post("/api/cancel_order", {{"order_id", resting[0]["id"]}}))["code"], 0);
  // The batch names the order cancelled just before. It still succeeds with code 0: two ids are
  // listed as canceled and the stale one as not_open, so a caller has to read the lists to know
  // what happened.
  const Json batch = body_of(client_.post(
      "/api/cancel_orders", {{"order_id_list", Json::array({resting[0]["id"], resting[1]["id"], resting[2]["id"]})}}));
  EXPECT_EQ(batch["code"], 0);
  EXPECT_EQ(batch["canceled"].size(), 2u);
  EXPECT_EQ(batch["not_open"], Json::array({resting[0]["id"]}));
  EXPECT_TRUE(open_orders().empty());
  // A cancelled order leaves the open list but can still be looked up by its id.
  EXPECT_EQ(body_of(client_.get("/api/query_order?order_id=" + resting[1]["id"].dump()))["status"], "canceled");
}

TEST(SandboxControlEndpoint, NeedsTheTokenAndSteersTheSandbox) {
  sandbox::SandboxSettings settings = testing::still_market_settings();
  settings.control_token = "ctl-9f3a";
  sandbox::SandboxExchange exchange(settings);
  SandboxRawClient client(exchange, 22);
  // Sends a control request with the right token by default. An empty token leaves the header out,
  // so a missing token and a wrong one can be tested separately.
  const auto control = [&](const std::string& method, const std::string& path, const std::string& body,
                           const std::string& token = "ctl-9f3a") {
    HttpRequest request;
    request.method = method;
    request.url = exchange.perps_origin() + path;
    request.body = body;
    request.headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) request.headers.emplace_back("X-Sandbox-Control-Token", token);
    return perform_once(request, std::nullopt, client.settings());
  };

  EXPECT_EQ(control("GET", "/sandbox/state", "", "").status, 401);
  // The wrong token differs from the right one in its last character alone, so a comparison of
  // just the beginning would let it through.
  EXPECT_EQ(control("GET", "/sandbox/state", "", "ctl-9f3b").status, 401);
  EXPECT_EQ(control("POST", "/sandbox/mark_price", R"({"symbol":"BTC-USD","price":"not"})").status, 400);
  // Values no simulation can hold are refused, not cast or looped over.
  const std::pair<const char*, std::string> out_of_range[] = {
      {"/sandbox/mark_price", R"({"symbol":"BTC-USD","price":"1e300"})"},
      {"/sandbox/mark_price", R"({"symbol":"BTC-USD","price":"nan"})"},
      {"/sandbox/price_path", R"({"symbol":"BTC-USD","points":[{"after_seconds":"nan","price":1}]})"},
      {"/sandbox/reject_orders", R"({"count":4294967297})"},
      {"/sandbox/reject_orders", R"({"count":"inf"})"},
      {"/sandbox/reject_orders", R"({"count":1.5})"},
      {"/sandbox/reject_orders", R"({"count":1,"http_status":1e300})"},
      {"/sandbox/advance", R"({"seconds":1e12})"},
      {"/sandbox/advance", R"({"seconds":"nan"})"},
  };
  // Texts such as "nan" and "1e300" can be read as floating-point numbers, so reading them is not
  // enough and the range has to be checked. The count 4294967297 is 2^32 + 1 and would turn into 1
  // if it were cut to 32 bits.
  for (const auto& [path, body] : out_of_range) EXPECT_EQ(control("POST", path, body).status, 400) << path << " " << body;

  EXPECT_EQ(control("POST", "/sandbox/mark_price", R"({"symbol":"BTC-USD","price":"101000"})").status, 200);
  EXPECT_EQ(body_of(client.get("/api/query_symbol_price?symbol=BTC-USD"))["mark_price"], "101000.00");
  EXPECT_EQ(control("POST", "/sandbox/balance", R"({"address":")" + client.address() + R"(","cash":5})").status, 200);
  // With no orders or positions, the whole cash of 5 is available.
  EXPECT_EQ(body_of(client.get("/api/query_balance"))["cross_available"], "5.000000");
  EXPECT_EQ(control("POST", "/sandbox/reject_orders", R"({"count":1,"code":7001,"message":"closed"})").status, 200);
  // The price is far below the mark, so without the injected rejection this order would be
  // accepted and rest.
  const Json rejected = body_of(client.post("/api/new_order", order("buy", "limit", "0.001", "gtc", false, "90000.00")));
  EXPECT_EQ(rejected["code"], 7001);
  EXPECT_EQ(control("POST", "/sandbox/faults", R"({"path":"/api/query_balance","action":"status","status":502})").status,
            200);
  EXPECT_EQ(client.get("/api/query_balance").status, 502);
  // Without an id, the request removes the fault rules as a whole, and the balance answers
  // normally again.
  EXPECT_EQ(control("DELETE", "/sandbox/faults", "").status, 200);
  EXPECT_EQ(client.get("/api/query_balance").status, 200);
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. A malformed id
  // must be refused and not fall back to removing every rule, as a request without an id does.
  for (const char* id : {"0", "1.5", "abc", "18446744073709551616", "1e300"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(control("DELETE", std::string("/sandbox/faults?id=") + id, "").status, 400);
  }
  // The rules were already cleared above, so a valid id that matches none of them still gets 200.
  EXPECT_EQ(control("DELETE", "/sandbox/faults?id=1", "").status, 200);
  const double before = exchange.now();
  EXPECT_EQ(control("POST", "/sandbox/advance", R"({"seconds":60})").status, 200);
  // The exact comparison works because the sandbox's clock does not run on by itself while the
  // request is under way; it moved by the 60 s asked for and no more.
  EXPECT_EQ(exchange.now(), before + 60);

  const Json state = body_of(control("GET", "/sandbox/state", ""));
  // The client's wallet is the one account; control requests do not create any.
  ASSERT_EQ(state["accounts"].size(), 1u);
  EXPECT_EQ(state["accounts"][0]["address"], client.address());
  EXPECT_EQ(state["markets"][0]["mark_price"], "101000.00");
}

// A watcher replays an account's position from its fills: which order traded,
// how much, and when; orders cancelled untouched are not fills.
TEST(SandboxControlEndpoint, AccountListsItsFillsWithTheirTimes) {
  sandbox::SandboxSettings settings = testing::still_market_settings();
  settings.control_token = "ctl-4e1c";
  sandbox::SandboxExchange exchange(settings);
  SandboxRawClient client(exchange, 23);
  // Asks for the account anew on each call, so a result shows the state at that moment. The
  // control token and the address in the query take the place of the wallet's own sign-in headers.
  const auto account = [&] {
    HttpRequest request;
    request.url = exchange.perps_origin() + "/sandbox/account?address=" + client.address();
    request.headers = {{"X-Sandbox-Control-Token", "ctl-4e1c"}};
    return body_of(perform_once(request, std::nullopt, client.settings()));
  };

  // Both bids rest below the mark of 100000. The first is to be filled later, the second cancelled
  // without a trade.
  client.post("/api/new_order", order("buy", "limit", "0.002", "gtc", false, "99900.00"));
  client.post("/api/new_order", order("buy", "limit", "0.001", "gtc", false, "99000.00"));
  const Json open_orders = body_of(client.get("/api/query_open_orders?symbol=BTC-USD"));
  // The second bid is found by its price, so the test does not depend on the order in which the
  // exchange lists them.
  for (const Json& resting : open_orders["result"])
    if (resting["price"] == "99000.00") client.post("/api/cancel_order", {{"order_id", resting["id"]}});
  exchange.advance(5);
  // Read after the clock has moved and before the price change, because the fill happens inside
  // set_mark_price and takes this time.
  const double filled_at = exchange.now();
  exchange.set_mark_price("BTC-USD", 99800.0);  // through the bid
  EXPECT_EQ(account()["positions"].size(), 1u);
  // Seven seconds between the two trades give them different times, so a fill that took the time
  // of the query or of another trade would be noticed.
  exchange.advance(7);
  client.post("/api/new_order", order("sell", "market", "0.002", "ioc", true));

  const Json answer = account();
  EXPECT_TRUE(answer["positions"].empty());
  const Json& fills = answer["fills"];
  // The cancelled bid is missing, and the two trades come in the order in which they happened.
  ASSERT_EQ(fills.size(), 2u) << fills.dump();
  EXPECT_EQ(fills[0]["side"], "buy");
  EXPECT_EQ(fills[0]["order_type"], "limit");
  EXPECT_EQ(fills[0]["reduce_only"], false);
  EXPECT_EQ(fills[0]["fill_qty"], "0.002");
  EXPECT_EQ(fills[0]["filled_at"], filled_at);
  EXPECT_EQ(fills[1]["side"], "sell");
  EXPECT_EQ(fills[1]["reduce_only"], true);
  EXPECT_EQ(fills[1]["fill_qty"], "0.002");
  EXPECT_EQ(fills[1]["filled_at"], filled_at + 7);
  // The resting bid paid the maker's 0.01 % of its notional, the close the taker's 0.04 %.
  EXPECT_EQ(fills[0]["liquidity"], "maker");
  // 0.002 × 99900 × 0.0001 = 0.01998. The fee is based on the bid's own price; at the mark of
  // 99800 it would be 0.01996.
  EXPECT_EQ(fills[0]["fee"], "0.019980");
  EXPECT_EQ(fills[1]["liquidity"], "taker");
  // 0.002 × 99800 × 0.0004 = 0.07984, as the market close trades at the mark.
  EXPECT_EQ(fills[1]["fee"], "0.079840");
}

TEST(SandboxControlEndpoint, IsAbsentWithoutAToken) {
  // The settings name no control token, so the path is treated as unknown with 404, whereas a
  // missing or wrong token gets 401 once one is set.
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  HttpRequest request;
  request.url = exchange.perps_origin() + "/sandbox/state";
  EXPECT_EQ(perform_once(request, std::nullopt, testing::sandbox_client_settings(exchange)).status, 404);
}

}  // namespace
}  // namespace campaign_desk

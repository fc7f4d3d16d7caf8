// The REST client against a scripted loopback HTTPS server: what goes on the
// wire, how answers and failures come back, and what reaches the log.
#include "exchange/standx_api.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/crypto/base64.h"
#include "exchange/request_errors.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_with_token.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

using sandbox::RecordedRequest;
using sandbox::Reply;

constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kWallet = testing::kDocsWalletAddress;
// Tests expect this text after "Bearer " in the Authorization header and search the captured log
// for it. It has to be a text that no log line would contain by chance.
constexpr const char* kToken = "tok-3f9a1c7e5b";

// The order counts: own_header_names lists names as they came on the wire, and the tests compare
// whole lists, so this is also the order in which the signature headers must be sent.
const std::vector<std::string> kSignatureHeaders = {"x-request-sign-version", "x-request-id", "x-request-timestamp",
                                                    "x-body-signature", "x-request-signature"};

// The headers this program sets, in order (the HTTP library adds Host,
// Accept and Content-Length around them).
std::vector<std::string> own_header_names(const RecordedRequest& request) {
  // This list only selects names; its order plays no part in the result. The comparison is exact,
  // so a header sent in another letter case is dropped here and then missing from the list a test
  // compares.
  static const std::vector<std::string> own = {"Authorization",      "Content-Type",        "x-request-sign-version",
                                               "x-request-id",       "x-request-timestamp", "x-body-signature",
                                               "x-request-signature", "x-session-id"};
  std::vector<std::string> names;
  // Walking the request rather than the list keeps the order of arrival, and a name that occurs
  // twice is returned twice.
  for (const auto& [name, value] : request.headers)
    if (std::find(own.begin(), own.end(), name) != own.end()) names.push_back(name);
  return names;
}

// Takes the first list by value, so the caller's own list stays as it was and the joined copy is
// returned.
std::vector<std::string> plus(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// Gives each test its own server, signer and client. A call on api_ travels over real HTTPS to
// local_, whose handler is answer(); the test sets replies beforehand with script() and afterwards
// reads what arrived with requests().
class StandXAPITest : public ::testing::Test {
 protected:
  // The signer takes its settings from the running server and the client is built on the signer,
  // so the three members must be declared in this order. The handler captures this, and the mutex
  // and replies it uses are declared earlier still, so they exist before the server can call it.
  StandXAPITest()
      : local_([this](const RecordedRequest& request) { return answer(request); }),
        auth_(campaign_desk::testing::signer_with_token(kWallet, kKey, kToken, std::nullopt, local_.settings())),
        api_(auth_) {}

  // Runs on the server's threads while the test's thread may be calling script(), hence the lock.
  // A path without a scripted reply gets a plain success, so tests script only the answers they
  // care about.
  Reply answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // The query is cut off before the lookup: "/api/query_order?order_id=42" looks up
    // "/api/query_order". Without a "?" find gives npos and substr keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    const auto scripted = replies_.find(path);
    // The reply is copied out and stays in the map, so a scripted path gives the same answer to
    // every request until it is scripted again.
    if (scripted != replies_.end()) return scripted->second;
    return Reply::json(200, R"({"code":0,"message":"success"})");
  }

  // Replaces an earlier reply for the same path. The path must be given without a query, because
  // answer() strips the query before it looks for a match.
  void script(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }

  std::vector<RecordedRequest> requests() { return local_.server().requests(); }

  // The server's threads read the scripted replies: they go after it.
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  testing::LocalHttpsServer local_;
  std::shared_ptr<StandXAuthFixed> auth_;
  StandXAPI api_;
};

// One client call and the single request it should produce.
struct FramingCase {
  const char* name;
  std::function<void(StandXAPI&)> call;
  const char* method;
  const char* target;
  // Also decides whether the five signature headers are expected: in these cases a request is
  // signed exactly when it has a body.
  bool has_body;
  bool session_id;
};

// Compares the names of the program's headers as a whole list, so an extra, missing or misplaced
// one fails. Queries carry just Authorization and Content-Type, the leverage change adds the
// signature headers, and creating or cancelling an order adds x-session-id after those.
TEST_F(StandXAPITest, FramesEveryOperationAsTheExchangeExpects) {
  const FramingCase cases[] = {
      {"price", [](StandXAPI& a) { a.get_symbol_price("BTC-USD"); }, "GET", "/api/query_symbol_price?symbol=BTC-USD", false, false},
      {"depth", [](StandXAPI& a) { a.get_depth_book("BTC-USD"); }, "GET", "/api/query_depth_book?symbol=BTC-USD", false, false},
      {"balance", [](StandXAPI& a) { a.get_balance(); }, "GET", "/api/query_balance", false, false},
      {"positions", [](StandXAPI& a) { a.get_positions("BTC-USD"); }, "GET", "/api/query_positions?symbol=BTC-USD", false, false},
      {"open orders", [](StandXAPI& a) { a.get_open_orders("BTC-USD"); }, "GET", "/api/query_open_orders?symbol=BTC-USD", false, false},
      {"order by id", [](StandXAPI& a) { a.get_order(42); }, "GET", "/api/query_order?order_id=42", false, false},
      {"order by client id", [](StandXAPI& a) { a.get_order(0, "c-1"); }, "GET", "/api/query_order?cl_ord_id=c-1", false, false},
      {"leverage", [](StandXAPI& a) { a.set_leverage(10, "BTC-USD"); }, "POST", "/api/change_leverage", true, false},
      {"new order", [](StandXAPI& a) { a.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"}); }, "POST", "/api/new_order", true, true},
      {"cancel", [](StandXAPI& a) { a.cancel_order(7); }, "POST", "/api/cancel_order", true, true},
  };
  for (const auto& c : cases) {
    // Requests pile up on the server across the loop; without this the count of one below would
    // hold for the first case alone.
    local_.server().clear_requests();
    c.call(api_);
    const auto sent = requests();
    // An assertion rather than an expectation, since the lines below index sent[0].
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].method, c.method) << c.name;
    EXPECT_EQ(sent[0].target, c.target) << c.name;
    EXPECT_EQ(sent[0].body.empty(), !c.has_body) << c.name;
    EXPECT_EQ(sent[0].header("Authorization") == std::string("Bearer ") + kToken, true) << c.name;
    std::vector<std::string> expected = {"Authorization", "Content-Type"};
    if (c.has_body) expected = plus(expected, kSignatureHeaders);
    if (c.session_id) expected.push_back("x-session-id");
    EXPECT_EQ(own_header_names(sent[0]), expected) << c.name;
    if (c.session_id) {
      EXPECT_EQ(sent[0].header("x-session-id"), api_.session_id()) << c.name;
    }
  }
}

// Bodies are compared as text, not as parsed JSON, so key order and the absence of spaces are part
// of the check. The optional keys come last and are left out when empty: the market order has no
// price, and cl_ord_id appears only in the third order, which gives one. Quantities and prices
// stay strings as given, so "1.0" keeps its zero, while leverage is a number.
TEST_F(StandXAPITest, OrderBodiesAreCompactWithKeysInOrder) {
  api_.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc", false});
  api_.create_order({"BTC-USD", "sell", "market", "0.002", "", "ioc", true});
  api_.create_order({"BTC-USD", "sell", "limit", "1.0", "100050.00", "alo", false, "cid-9"});
  api_.set_leverage(25, "BTC-USD");
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].body,
            R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.005","time_in_force":"gtc","reduce_only":false,"price":"99950.00"})");
  EXPECT_EQ(sent[1].body,
            R"({"symbol":"BTC-USD","side":"sell","order_type":"market","qty":"0.002","time_in_force":"ioc","reduce_only":true})");
  EXPECT_EQ(sent[2].body,
            R"({"symbol":"BTC-USD","side":"sell","order_type":"limit","qty":"1.0","time_in_force":"alo","reduce_only":false,"price":"100050.00","cl_ord_id":"cid-9"})");
  EXPECT_EQ(sent[3].body, R"({"leverage":25,"symbol":"BTC-USD"})");
}

// Both signatures are checked with the signer's public key against the body as the server received
// it. If the client serialised the order once for signing and again, differently, for sending,
// verification would fail here.
TEST_F(StandXAPITest, SignaturesCoverTheBytesOnTheWire) {
  api_.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"});
  api_.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"});
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    const auto body_signature = crypto::base64_decode(request.header("x-body-signature"));
    const auto request_signature = crypto::base64_decode(request.header("x-request-signature"));
    // The decoded bytes are copied into fixed-size arrays below, so the lengths must be right
    // before the copy or it would run past the end.
    ASSERT_EQ(body_signature.size(), 64u);
    ASSERT_EQ(request_signature.size(), 64u);
    crypto::Ed25519Signature body_sig{}, request_sig{};
    std::copy(body_signature.begin(), body_signature.end(), body_sig.begin());
    std::copy(request_signature.begin(), request_signature.end(), request_sig.begin());
    EXPECT_TRUE(crypto::ed25519_verify(auth_->ed25519_public_key(), request.body, body_sig));
    // The second signature covers four parts joined by commas: the version "v1", the request id,
    // the timestamp and the body. The id and timestamp are taken from the headers, so they must be
    // the very values that were signed.
    const std::string signed_text = "v1," + request.header("x-request-id") + "," +
                                    request.header("x-request-timestamp") + "," + request.body;
    EXPECT_TRUE(crypto::ed25519_verify(auth_->ed25519_public_key(), signed_text, request_sig));
  }
  // The two orders are identical, so only a fresh id for each request can make these differ.
  EXPECT_NE(sent[0].header("x-request-id"), sent[1].header("x-request-id"));
}

// A batch cancel is two requests: it queries the open orders, then posts their ids. Each id keeps
// its JSON type, so 11 and 13 go out as numbers and "x-12" as a string, in the order listed. The
// second request is signed like other posts but lacks the x-session-id that a single cancel
// carries.
TEST_F(StandXAPITest, BatchCancelSendsTheIdsAsListedAndNoSessionId) {
  script("/api/query_open_orders", Reply::json(200, R"({"result":[{"id":11},{"id":"x-12"},{"id":13}]})"));
  const Json answer = api_.cancel_all_orders("BTC-USD").raw;
  // The caller gets the answer to the cancel request, here the default success from answer(), and
  // not the list of orders.
  EXPECT_EQ(answer, Json({{"code", 0}, {"message", "success"}}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/api/cancel_orders");
  EXPECT_EQ(sent[1].body, R"({"order_id_list":[11,"x-12",13]})");
  EXPECT_EQ(own_header_names(sent[1]), plus({"Authorization", "Content-Type"}, kSignatureHeaders));
}

// An empty list and an answer without any "result" key are treated alike: the query is the one
// request made, and the caller gets an empty array instead of an exchange answer.
TEST_F(StandXAPITest, BatchCancelWithNothingOpenMakesOneRequest) {
  for (const char* answer : {R"({"result":[]})", R"({"code":0})"}) {
    local_.server().clear_requests();
    script("/api/query_open_orders", Reply::json(200, answer));
    EXPECT_EQ(api_.cancel_all_orders("BTC-USD").raw, Json::array());
    EXPECT_EQ(requests().size(), 1u);
  }
}

// An order id of 0 or null counts as not given. With no client id either, the call throws before
// anything reaches the server; with one, the body holds cl_ord_id alone and no order_id of 0.
TEST_F(StandXAPITest, CancelWithoutAnyIdFailsBeforeSending) {
  try {
    api_.cancel_order(0, "");
    FAIL() << "expected a failure";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Must provide order_id or cl_ord_id");
  }
  EXPECT_THROW(api_.cancel_order(nullptr, ""), std::invalid_argument);
  // Holds for both failed calls above, as the server has not been cleared since the test began.
  EXPECT_TRUE(requests().empty());
  api_.cancel_order(0, "cid-1");
  EXPECT_EQ(requests().at(0).body, R"({"cl_ord_id":"cid-1"})");
}

// A position list as the exchange would answer it, the quantity asked for and the order that
// should follow.
struct CloseCase {
  const char* positions;
  // Without a value the whole position is closed. A given text goes into the order unchanged, so
  // "0.10" keeps its last zero.
  std::optional<std::string> qty;
  const char* expected_body;
};

// The side is the opposite of the position's sign: -0.002 is closed by buying 0.002, a positive
// quantity by selling. A quantity taken from the position is not copied as text but written in a
// number's form, whether it came as a string or a number: 1 becomes "1.0" and "0.00005" becomes
// "5e-05".
TEST_F(StandXAPITest, ClosePositionSendsAReduceOnlyMarketOrderAgainstThePosition) {
  const CloseCase cases[] = {
      {R"([{"qty":"-0.002","entry_price":"100000"}])", std::nullopt,
       R"({"symbol":"BTC-USD","side":"buy","order_type":"market","qty":"0.002","time_in_force":"ioc","reduce_only":true})"},
      {R"([{"qty":1,"entry_price":"100000"}])", std::nullopt,
       R"({"symbol":"BTC-USD","side":"sell","order_type":"market","qty":"1.0","time_in_force":"ioc","reduce_only":true})"},
      {R"([{"qty":"0.00005"}])", std::nullopt,
       R"({"symbol":"BTC-USD","side":"sell","order_type":"market","qty":"5e-05","time_in_force":"ioc","reduce_only":true})"},
      {R"([{"qty":"0.3"}])", std::string("0.10"),
       R"({"symbol":"BTC-USD","side":"sell","order_type":"market","qty":"0.10","time_in_force":"ioc","reduce_only":true})"},
  };
  for (const auto& c : cases) {
    local_.server().clear_requests();
    script("/api/query_positions", Reply::json(200, c.positions));
    api_.close_position("BTC-USD", c.qty);
    const auto sent = requests();
    // One request reads the position and one places the order, so the order is at index 1.
    ASSERT_EQ(sent.size(), 2u) << c.positions;
    EXPECT_EQ(sent[1].target, "/api/new_order");
    EXPECT_EQ(sent[1].body, c.expected_body) << c.positions;
  }
}

// An empty list and a JSON null both mean no position. That is no failure: the caller gets an
// empty object and the log a single line.
TEST_F(StandXAPITest, ClosePositionWithoutPositionSendsNoOrder) {
  for (const char* answer : {"[]", "null"}) {
    local_.server().clear_requests();
    script("/api/query_positions", Reply::json(200, answer));
    // Made anew in each round, so the comparison with exactly one line sees this round's output
    // only.
    diag::ScopedCapture capture;
    EXPECT_EQ(api_.close_position("BTC-USD").raw, Json::object());
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO:standx_api:No position to close"});
  }
}

// Fixes the whole log of a refused order: four lines about the request and its status, then five
// error lines. The header line gives names without values. The exchange's own message appears in
// the log but not in the exception's text.
TEST_F(StandXAPITest, RejectedOrderLogsTheRequestThenTheErrorAndRaisesTheStatus) {
  script("/api/new_order", Reply::json(403, R"({"code":403,"message":"insufficient margin"})"));
  diag::ScopedCapture capture;
  try {
    api_.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"});
    FAIL() << "expected HttpStatusError";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 403);
    // rfind with position 0 can only match at the start, so this means that the text begins with
    // "403".
    EXPECT_EQ(std::string(error.what()).rfind("403", 0), 0u);
    EXPECT_NE(std::string(error.what()).find("Forbidden"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("insufficient"), std::string::npos);
  }
  const std::string url = local_.origin() + "/api/new_order";
  const std::string body =
      R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.005","time_in_force":"gtc","reduce_only":false,"price":"99950.00"})";
  // The same detail stands in two of the error lines, once under the HTTP error and once under the
  // failed request.
  const std::string detail =
      "403 Client Error: Forbidden for url: " + url + R"( | 响应: {"code":403,"message":"insufficient margin"})";
  const std::vector<std::string> expected = {
      "INFO:standx_api:📤 请求: POST " + url,
      "INFO:standx_api:   Headers: Authorization, Content-Type, x-request-sign-version, x-request-id, "
      "x-request-timestamp, x-body-signature, x-request-signature, x-session-id",
      "INFO:standx_api:   Payload: " + body,
      "INFO:standx_api:   响应状态: 403",
      "ERROR:standx_api:HTTP错误: " + detail,
      "ERROR:standx_api:请求失败: " + detail,
      "ERROR:standx_api:端点: /api/new_order",
      "ERROR:standx_api:方法: POST",
      "ERROR:standx_api:请求体: " + body,
  };
  EXPECT_EQ(capture.lines(), expected);
}

// An accepted order ends with the status line, with no error lines after it. A successful query
// such as get_balance logs nothing at all.
TEST_F(StandXAPITest, AcceptedOrderLogsTheFourRequestLines) {
  diag::ScopedCapture capture;
  EXPECT_EQ(api_.create_order({"BTC-USD", "sell", "limit", "0.005", "100050.00", "gtc"}).raw["code"], 0);
  ASSERT_EQ(capture.lines().size(), 4u);
  EXPECT_EQ(capture.lines()[3], "INFO:standx_api:   响应状态: 200");
  capture.clear();
  api_.get_balance();
  EXPECT_TRUE(capture.lines().empty());
}

// Three ways to fail: a 200 whose body is not JSON, an error status, and a connection dropped
// without an answer. Only the error status becomes an HttpStatusError; the others are a
// RequestError.
TEST_F(StandXAPITest, FailuresReachTheCallerAsTheirKind) {
  script("/api/query_balance", Reply::text(200, "<html>maintenance</html>"));
  script("/api/query_positions", Reply::json(502, "{}"));
  script("/api/query_open_orders", Reply::drop());
  diag::ScopedCapture capture;

  // The HttpStatusError handler has to stand first, so that a status error cannot be taken for the
  // plain RequestError that is expected here.
  try {
    api_.get_balance();
    FAIL() << "expected RequestError";
  } catch (const HttpStatusError&) {
    FAIL() << "a 200 is not a status error";
  } catch (const RequestError& error) {
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR:standx_api:请求失败: " + std::string(error.what())});
    EXPECT_EQ(std::string(error.what()).find("maintenance"), std::string::npos) << "the answer's bytes stay out";
  }
  capture.clear();
  try {
    api_.get_positions("BTC-USD");
    FAIL() << "expected HttpStatusError";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 502);
    // The same five error lines as for a refused order, but without the request lines before them,
    // since this is a query. The body line is written even though a GET has no body, and ends
    // after its label.
    EXPECT_EQ(capture.lines().size(), 5u);
    EXPECT_EQ(capture.lines()[4], "ERROR:standx_api:请求体: ");
  }
  EXPECT_THROW(api_.get_open_orders("BTC-USD"), RequestError);
  // A batch cancel whose first request fails cancels nothing.
  local_.server().clear_requests();
  // The open orders query is still scripted to drop. The count of one shows that it was not sent
  // again and that no cancel request followed.
  EXPECT_THROW(api_.cancel_all_orders("BTC-USD"), RequestError);
  EXPECT_EQ(requests().size(), 1u);
  // Valid JSON text with a number beyond a double is unreadable too: a
  // RequestError, logged, never the JSON reader's own exception.
  script("/api/query_symbol_price", Reply::json(200, R"({"mark_price":1e400})"));
  // Drops whatever the failed calls above logged, so that the comparison below sees this call's
  // line alone.
  capture.clear();
  try {
    api_.get_symbol_price("BTC-USD");
    FAIL() << "expected RequestError";
  } catch (const RequestError& error) {
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR:standx_api:请求失败: " + std::string(error.what())});
  }
}

// Both campaign queries carry x-session-id but no signature headers, and each arrives on a
// connection of its own. Their failures are thrown like others yet not logged.
TEST_F(StandXAPITest, CampaignQueriesUseTheirOwnConnectionsAndLogNothing) {
  script("/v1/offchain/maker-campaign/points", Reply::json(200, R"({"maker_point":"2743501"})"));
  script("/api/maker/uptime", Reply::json(200, R"({"total_eligible_hours":3.25})"));
  diag::ScopedCapture capture;
  EXPECT_EQ(api_.get_maker_points().raw["maker_point"], "2743501");
  EXPECT_EQ(api_.get_maker_hours().raw["total_eligible_hours"], 3.25);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].connection_id, sent[1].connection_id);
  for (const auto& request : sent) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(own_header_names(request), (std::vector<std::string>{"Authorization", "Content-Type", "x-session-id"}));
    EXPECT_EQ(request.header("x-session-id"), api_.session_id());
  }
  // Replaces the good answer scripted above, so the same call now fails with a status.
  script("/api/maker/uptime", Reply::json(500, "{}"));
  try {
    api_.get_maker_hours();
    FAIL() << "expected HttpStatusError";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 500);
  }
  // The capture has been open since before the first query and was never cleared, so this covers
  // the two successes and the failure.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(StandXAPITest, StreamUrlsKeepTheOriginsHostAndPort) {
  // Drops the scheme from the origin, leaving the host and port that both stream addresses must
  // repeat under wss.
  const std::string host_port = local_.origin().substr(std::string("https://").size());
  EXPECT_EQ(api_.base_url(), local_.origin());
  EXPECT_EQ(api_.ws_url(), "wss://" + host_port + "/ws");
  EXPECT_EQ(api_.ws_order_url(), "wss://" + host_port + "/ws-order");
  EXPECT_EQ(api_.session_id().size(), 36u);
  // A second client on the same signer has another id, so the session id belongs to the client and
  // not to the signer.
  EXPECT_NE(StandXAPI(auth_).session_id(), api_.session_id());
}

// Goes through an accepted order, a refused one, an unreadable answer and a campaign query, then
// searches all that was logged for the token, the key and the signatures actually sent.
TEST_F(StandXAPITest, NoSecretReachesTheLog) {
  diag::ScopedCapture capture;
  api_.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"});
  script("/api/new_order", Reply::json(403, R"({"message":"denied"})"));
  EXPECT_THROW(api_.create_order({"BTC-USD", "sell", "limit", "0.005", "100050.00", "gtc"}), HttpStatusError);
  script("/api/cancel_order", Reply::text(200, "not json"));
  EXPECT_THROW(api_.cancel_order(5), RequestError);
  api_.get_maker_points();

  const std::string logged = capture.text();
  // On an empty log every search below would succeed without showing anything.
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(logged.find(kToken), std::string::npos);
  EXPECT_EQ(logged.find("Bearer"), std::string::npos);
  EXPECT_EQ(logged.find(std::string(kKey).substr(2)), std::string::npos);  // with or without "0x"
  for (const auto& request : requests())
    for (const char* name : {"x-body-signature", "x-request-signature"}) {
      // Queries have no signature to look for, and searching for an empty text would match at
      // position 0 of any log.
      if (request.has_header(name)) {
        EXPECT_EQ(logged.find(request.header(name)), std::string::npos) << name;
      }
    }
}

TEST_F(StandXAPITest, OperationsTradeBtcUsdWhenNoSymbolIsGiven) {
  // The position makes close_position go on to place its order, and the open order makes the batch
  // cancel send its second request.
  script("/api/query_positions", Reply::json(200, R"([{"qty":"0.002"}])"));
  script("/api/query_open_orders", Reply::json(200, R"({"result":[{"id":5}]})"));
  // C++ picks default arguments by the static type of the call, so the interface and the class
  // each supply their own default symbol. Both have to be tried, although the same functions run.
  ExchangeClient& client = api_;
  for (int through_interface = 0; through_interface < 2; ++through_interface) {
    SCOPED_TRACE(through_interface ? "through ExchangeClient" : "through StandXAPI");
    local_.server().clear_requests();
    if (through_interface) {
      client.get_symbol_price();
      client.set_leverage(10);
      client.get_positions();
      client.get_open_orders();
      client.cancel_all_orders();
      client.close_position();
    } else {
      api_.get_symbol_price();
      api_.set_leverage(10);
      api_.get_positions();
      api_.get_open_orders();
      api_.cancel_all_orders();
      api_.close_position();
    }
    std::vector<std::string> symbols;
    for (const auto& request : requests()) {
      // The symbol is taken from just past the seven characters of "symbol=" to the end of the
      // target, which works because it is the last parameter. The path query_symbol_price does not
      // match, as no "=" follows "symbol" there.
      if (const auto query = request.target.find("symbol="); query != std::string::npos)
        symbols.push_back(request.target.substr(query + 7));
      // The body of the batch cancel holds only ids, so that request adds no entry to the list.
      if (!request.body.empty() && Json::parse(request.body).contains("symbol"))
        symbols.push_back(Json::parse(request.body)["symbol"].get<std::string>());
    }
    // price, leverage, positions, open orders, open orders of the batch
    // cancel, positions and closing order of close_position
    EXPECT_EQ(symbols, std::vector<std::string>(7, "BTC-USD"));
  }
}

// The exchange closes a kept-alive connection under a signed request it has
// read whole: the call fails and the request reached the exchange once. A GET,
// which changes nothing, is sent again on a fresh connection.
TEST(StandXAPIDeadConnection, SignedRequestsAreNeverSentTwice) {
  // The path whose request loses its connection, and the call that leads to it.
  struct Case {
    const char* path;
    std::function<void(StandXAPI&)> call;
  };
  const Case cases[] = {
      {"/api/new_order", [](StandXAPI& a) { a.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"}); }},
      {"/api/cancel_order", [](StandXAPI& a) { a.cancel_order(7); }},
      {"/api/cancel_orders", [](StandXAPI& a) { a.cancel_all_orders(); }},
      {"/api/change_leverage", [](StandXAPI& a) { a.set_leverage(10); }},
  };
  // Gives the ordinary answers. The query for open orders must return an order, or
  // cancel_all_orders would stop before the signed request under test. It is matched by its start
  // because a query follows the path.
  const auto exchange = [](const RecordedRequest& request) {
    if (request.target.rfind("/api/query_open_orders", 0) == 0) return Reply::json(200, R"({"result":[{"id":5}]})");
    return Reply::json(200, R"({"code":0,"message":"success"})");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case needs its own server, as the path to drop is fixed when the handler is made; the
    // list of received requests also starts empty.
    testing::LocalHttpsServer local(testing::drop_once_on_reused_connection(c.path, exchange));
    StandXAPI api(campaign_desk::testing::signer_with_token(kWallet, kKey, kToken, std::nullopt, local.settings()));
    diag::ScopedCapture capture;
    api.get_balance();  // opens the connection that the call reuses
    EXPECT_THROW(c.call(api), RequestError);
    std::size_t received = 0;
    // Adds 1 for each request to the dropped path. An exact comparison is enough, since these
    // posts have no query.
    for (const auto& request : local.server().requests()) received += request.target == c.path;
    EXPECT_EQ(received, 1u);
  }

  testing::LocalHttpsServer local(testing::drop_once_on_reused_connection("/api/query_symbol_price", exchange));
  StandXAPI api(campaign_desk::testing::signer_with_token(kWallet, kKey, kToken, std::nullopt, local.settings()));
  api.get_balance();
  EXPECT_EQ(api.get_symbol_price().raw["code"], 0);
  // One balance query, the price query that was dropped and its repeat make three.
  EXPECT_EQ(local.server().requests().size(), 3u);
}

}  // namespace
}  // namespace campaign_desk

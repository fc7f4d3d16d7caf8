// The account streams end to end: the real client's market and order streams
// against the in-process sandbox exchange, and the sandbox's stream endpoints
// spoken to frame by frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/standx_api.h"
#include "exchange/ws_connection.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_waiter.h"
#include "tests/support/message_inbox.h"

namespace campaign_desk {
namespace {

using testing::SandboxRawClient;

// Lowers the diagnostic level to DEBUG while it lives.
struct DebugLogging {
  DebugLogging() { diag::set_level(spdlog::level::debug); }
  // Goes back to INFO whatever the level was before, so two of these must not be nested.
  ~DebugLogging() { diag::set_level(spdlog::level::info); }
};

// The limit for a raw stream to open, used by RawStream::wait_open.
constexpr std::chrono::seconds kWait{10};

// Builds a test for an inbox: the message's data must hold this value under the key and this
// status. The status tells apart updates of one order, such as "open" and "filled". The arguments
// are captured by copy, so the returned function can outlive them. A missing data, key or status
// does not throw but compares as empty.
std::function<bool(const Json&)> order_with(const std::string& key, const Json& value, const std::string& status) {
  return [=](const Json& message) {
    const Json& data = message.value("data", Json::object());
    return data.value(key, Json()) == value && data.value("status", "") == status;
  };
}

TEST(WsSandbox, UpdatesArriveAsOrdersArePlacedFilledAndCancelled) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  ScopedPrintCapture output;
  testing::LogWaiter log;
  auto auth = testing::sandbox_signer(exchange, 41);
  auth->authenticate();
  StandXAPI api(auth);
  testing::MessageInbox orders, positions, balances;
  // The callbacks are set before the streams connect, so the first update already has somewhere to
  // go.
  api.set_on_order_update(orders.callback());
  api.set_on_position_update(positions.callback());
  api.set_on_balance_update(balances.callback());

  // Subscribe; the answer has no channel, so only the debug line shows it.
  std::optional<DebugLogging> debug(std::in_place);
  // The debug level is held in an optional so that reset() can end it in mid-test, once the
  // subscription's answer has been seen.
  api.connect_market_stream();
  api.connect_order_stream();
  // Both streams log the same line, so two of them mean that both are up.
  ASSERT_TRUE(log.wait_for("INFO:standx_api:WS Connection established", 2));
  api.authenticate_market_stream();
  // The order below must not be placed before this answer: an update sent ahead of the
  // subscription would not reach the inbox.
  ASSERT_TRUE(log.wait_for_prefix(R"(DEBUG:standx_api:WS Message: {"id": ")"));
  debug.reset();
  EXPECT_EQ(log.count_prefix("ERROR:"), 0u) << log.text();

  // A bid by REST.
  ASSERT_EQ(api.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"}).raw["code"], 0);
  // Kept because its id is needed to recognise the fill of the same order further down.
  const Json placed = orders.wait_for(order_with("price", "99950.00", "open"));
  ASSERT_FALSE(placed.is_null());
  EXPECT_EQ(placed["channel"], "user.orders");
  EXPECT_EQ(placed["data"]["side"], "buy");
  EXPECT_EQ(placed["data"]["qty"], "0.005");

  // A scripted drop through the bid fills it: the order, the new position
  // and the balance come over the stream.
  exchange.script_price_path("BTC-USD", {{5, 99940.00}});
  // Brings the scripted path to its point at 5 s, where the price is 99940.00, ten below the bid
  // at 99950.00.
  exchange.advance(5);
  EXPECT_FALSE(orders.wait_for(order_with("id", placed["data"]["id"], "filled")).is_null());
  // Position updates with another quantity are passed over until the one for the filled 0.005
  // comes.
  const Json position = positions.wait_for([](const Json& m) { return m["data"].value("qty", "") == "0.005"; });
  ASSERT_FALSE(position.is_null());
  // The bid fills at its own price, not at the 99940.00 the market dropped to.
  EXPECT_EQ(position["data"]["entry_price"], "99950.00");
  // Waits for a balance that has margin in use; a message without the field counts as "0" and is
  // skipped.
  const Json balance = balances.wait_for([](const Json& m) { return m["data"].value("cross_margin", "0") != "0"; });
  ASSERT_FALSE(balance.is_null());
  EXPECT_EQ(balance["channel"], "user.balance");
  EXPECT_TRUE(balance["data"].contains("cross_available"));

  // An ask placed and cancelled over the order stream.
  Json ask = Json::object();
  ask["symbol"] = "BTC-USD";
  ask["side"] = "sell";
  ask["order_type"] = "limit";
  ask["qty"] = "0.005";
  ask["price"] = "100050.00";
  ask["time_in_force"] = "gtc";
  ask["reduce_only"] = false;
  ask["cl_ord_id"] = "ws-ask-1";
  // The call's own result is not looked at: the order shows in the updates, found by the client id
  // set above.
  api.create_order_ws(ask);
  EXPECT_FALSE(orders.wait_for(order_with("cl_ord_id", "ws-ask-1", "open")).is_null());
  // Just the ask: the bid has been filled and is no longer open.
  ASSERT_EQ(api.get_open_orders("BTC-USD").raw["result"].size(), 1u);
  // With no order id given, the client id alone names the order to cancel.
  api.cancel_order_ws(nullptr, "ws-ask-1");
  EXPECT_FALSE(orders.wait_for(order_with("cl_ord_id", "ws-ask-1", "canceled")).is_null());
  EXPECT_EQ(api.get_open_orders("BTC-USD").raw["result"], Json::array());

  // Disconnects before the errors are counted, so one logged while closing would fail the test as
  // well.
  api.disconnect();
  EXPECT_EQ(log.count_prefix("ERROR:"), 0u) << log.text();
  EXPECT_EQ(log.text().find(*auth->token()), std::string::npos) << "the token reached the log";
}

// A raw stream connection to the sandbox that keeps every frame received.
class RawStream {
 public:
  // Sets the handlers first and starts the thread last, when connection_ is in place, because
  // run() uses both from that thread.
  RawStream(const std::string& url, const std::string& ca_file) {
    WsHandlers handlers;
    handlers.on_message = [this](const std::string& text) { inbox_.add(Json::parse(text)); };
    // Called while the connection runs on its own thread, whereas the test reads the errors from
    // another, hence the lock.
    handlers.on_error = [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
    };
    connection_ = std::make_unique<WsConnection>(url, ca_file, handlers);
    thread_ = std::thread([this] { connection_->run(); });
  }
  ~RawStream() {
    // Closing has to come before the join: run() occupies the thread until the connection ends, so
    // the join would otherwise wait on an open stream. After the join no handler can touch the
    // members about to be destroyed.
    connection_->close();
    thread_.join();
  }
  // Checks for an open connection until kWait is over. The wait for its end doubles as the pause
  // of up to 10 ms between checks and gives false at once when the connection has finished, so a
  // refused upgrade does not cost the full ten seconds.
  bool wait_open() {
    for (auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
      if (connection_->is_open()) return true;
      if (connection_->wait_finished(std::chrono::milliseconds(10))) return false;
    }
    return false;
  }
  // Sends a frame and returns the answer that carries `id` (null when none came).
  Json ask(const std::string& text, const Json& id) {
    // The inbox size is taken before sending. Taken afterwards, a quick answer could already lie
    // before the starting point and be missed; without it, an earlier answer with the same id
    // would match. That matters for the null id, which several cases below share.
    const std::size_t before = inbox_.size();
    connection_->send(text);
    return inbox_.wait_for([&](const Json& m) { return m.value("id", Json()) == id; }, before);
  }
  testing::MessageInbox& inbox() { return inbox_; }
  // Returns a copy made under the lock, so the caller can read it while the connection thread adds
  // more.
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  WsConnection& connection() { return *connection_; }

 private:
  testing::MessageInbox inbox_;
  std::mutex mutex_;
  std::vector<std::string> errors_;
  std::unique_ptr<WsConnection> connection_;
  std::thread thread_;
};

std::string ws_url(const sandbox::SandboxExchange& exchange, const std::string& path) {
  return "wss://" + exchange.perps_origin().substr(std::string("https://").size()) + path;
}

// The exchange ends a subscription with the token it was made on; after a
// renewal the market stream subscribes again with the new token, and updates
// keep coming.
TEST(WsSandbox, MarketStreamResubscribesWithTheRenewedToken) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  ScopedPrintCapture output;
  testing::LogWaiter log;
  auto auth = testing::sandbox_signer(exchange, 43);
  auth->authenticate();
  StandXAPI api(auth);
  testing::MessageInbox orders;
  api.set_on_order_update(orders.callback());
  std::optional<DebugLogging> debug(std::in_place);
  api.connect_market_stream();
  ASSERT_TRUE(log.wait_for("INFO:standx_api:WS Connection established"));
  api.authenticate_market_stream();
  ASSERT_TRUE(log.wait_for_prefix(R"(DEBUG:standx_api:WS Message: {"id": ")"));

  // The exchange ends the session: the next request meets 401, renews, and
  // the stream subscribes again before the request is repeated.
  const std::string first_token = *auth->token();
  // The number 43 names the same wallet as the signer above, so it is this client's token that
  // ends.
  exchange.revoke_tokens(SandboxRawClient::wallet_address(43));
  // The caller sees a plain success: the refusal, the renewal and the repeat all happen inside
  // this one call.
  ASSERT_EQ(api.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"}).raw["code"], 0);
  EXPECT_NE(*auth->token(), first_token);
  // Read without waiting, since the stream subscribes again before create_order returns.
  EXPECT_EQ(log.count("INFO:standx_api:Market stream re-authenticated with the renewed token"), 1u);
  // The count takes in the first subscription's answer, so the second such line is the one for the
  // new token. Debug logging has to stay on until it has come.
  ASSERT_TRUE(log.wait_for_prefix(R"(DEBUG:standx_api:WS Message: {"id": ")", 2)) << "subscribed again";
  debug.reset();

  // A different price from the first order, so that the wait below cannot be met by an update
  // about that one.
  ASSERT_EQ(api.create_order({"BTC-USD", "buy", "limit", "0.005", "99940.00", "gtc"}).raw["code"], 0);
  EXPECT_FALSE(orders.wait_for(order_with("price", "99940.00", "open")).is_null()) << "updates after the renewal";
  // Both the ended and the renewed token are searched for, in a log that had debug lines on during
  // both subscriptions.
  EXPECT_EQ(log.text().find(first_token), std::string::npos);
  EXPECT_EQ(log.text().find(*auth->token()), std::string::npos);
  api.disconnect();
}

TEST(WsSandbox, EveryMessageIsAnsweredWithItsIdAndBadOnesCostOnlyThemselves) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  // Provides the token the frames carry and the address under which the account is looked up
  // later.
  SandboxRawClient client(exchange, 42);
  const std::string token = *client.auth().token();
  const Json auth = Json::object({{"token", token}});

  RawStream orders(ws_url(exchange, "/ws-order"), exchange.ca_file());
  ASSERT_TRUE(orders.wait_open());
  const Json bid = Json::object({{"symbol", "BTC-USD"}, {"side", "buy"}, {"order_type", "limit"}, {"qty", "0.002"},
                                 {"price", "99900.00"}, {"time_in_force", "gtc"}, {"cl_ord_id", "raw-1"}});
  // A copy of the good bid with only the quantity changed, so the refusal can come from nothing
  // else.
  Json bad_qty = bid;
  bad_qty["qty"] = "0.0001";

  struct Case {
    const char* name;
    std::string text;
    // The id expected in the answer. It is null where the frame has no id that can be read or
    // echoed.
    Json id;
    int code;
    const char* message;  // a prefix; null: not checked
  };
  // The cases run in this order over one connection and build on each other: "new order" places
  // raw-1, and the last case cancels it. The earlier frames with the same bid must be refused and
  // leave no order behind.
  const std::vector<Case> cases = {
      {"not JSON", "{oops", nullptr, 400, "message is not valid JSON"},
      // Deep enough to overflow the stack of any recursive step that met it.
      {"nested too deeply", R"({"id": )" + std::string(100000, '[') + std::string(100000, ']') + "}", nullptr, 400,
       "message is nested too deeply"},
      {"id too long to echo", dump_spaced(Json::object({{"method", "fly"}, {"id", std::string(1000, 'i')}, {"auth", auth}})),
       nullptr, 400, "unknown method: fly"},
      {"not an object", "[1, 2]", nullptr, 400, "message must be a JSON object"},
      {"unknown method", dump_spaced(Json::object({{"method", "fly"}, {"id", "m1"}, {"auth", auth}})), "m1", 400,
       "unknown method: fly"},
      {"missing token", dump_spaced(Json::object({{"method", "new_order"}, {"params", bid}, {"id", "m2"}})), "m2", 401,
       "missing token"},
      {"unknown token",
       dump_spaced(Json::object({{"method", "new_order"}, {"params", bid}, {"id", "m3"},
                                 {"auth", Json::object({{"token", "not-a-token"}})}})),
       "m3", 401, "unknown or expired token"},
      {"refused as over REST",
       dump_spaced(Json::object({{"method", "new_order"}, {"params", bad_qty}, {"id", "m4"}, {"auth", auth}})), "m4",
       400, "qty must be a decimal text"},
      {"new order", dump_spaced(Json::object({{"method", "new_order"}, {"params", bid}, {"id", "m5"}, {"auth", auth}})),
       "m5", 0, "success"},
      {"cancel of an unknown order",
       dump_spaced(Json::object({{"method", "cancel_order"}, {"params", Json::object({{"cl_ord_id", "nope"}})},
                                 {"id", "m6"}, {"auth", auth}})),
       "m6", 404, "unknown cl_ord_id: nope"},
      {"cancel with no ids",
       dump_spaced(Json::object({{"method", "cancel_order"}, {"params", Json::object()}, {"id", "m7"}, {"auth", auth}})),
       "m7", 400, "give order_id or cl_ord_id"},
      {"cancel", dump_spaced(Json::object({{"method", "cancel_order"}, {"params", Json::object({{"cl_ord_id", "raw-1"}})},
                                           {"id", "m8"}, {"auth", auth}})),
       "m8", 0, "success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json answer = orders.ask(c.text, c.id);
    // Ends the test at the first frame without an answer, as later cases may depend on it.
    ASSERT_FALSE(answer.is_null()) << "no answer";
    EXPECT_EQ(answer["code"], c.code);
    // rfind from position 0 gives 0 only when the answer begins with the expected text, so longer
    // messages pass too.
    EXPECT_EQ(answer.value("message", "").rfind(c.message, 0), 0u) << answer.value("message", "");
  }
  // The connection that took all the bad frames is still the same one, and still open.
  EXPECT_TRUE(orders.connection().is_open());

  // Looks past the answers at the account itself: the order placed and cancelled by frames must be
  // the latest closed one.
  const auto account = exchange.account(client.address());
  ASSERT_TRUE(account);
  ASSERT_FALSE(account->closed_orders.empty());
  EXPECT_EQ(account->closed_orders.back().cl_ord_id, "raw-1");
  EXPECT_EQ(account->closed_orders.back().status, sandbox::OrderStatus::canceled);

  // A second connection for the same account: orders go in on the first, their updates come out on
  // this one.
  RawStream market(ws_url(exchange, "/ws"), exchange.ca_file());
  ASSERT_TRUE(market.wait_open());
  const Json channels = Json::array({"user.orders"});
  Json second_bid = bid;
  second_bid["cl_ord_id"] = "raw-2";
  // Has no auth at all and must be refused with 401. The next one has a good token but a channel
  // that is not offered, which gives 400.
  const Json no_token = market.ask(
      dump_spaced(Json::object({{"method", "subscribe"}, {"params", Json::object({{"channels", channels}})}, {"id", "s1"}})),
      "s1");
  EXPECT_EQ(no_token["code"], 401);
  const Json bad_channel = market.ask(
      dump_spaced(Json::object({{"method", "subscribe"},
                                {"params", Json::object({{"channels", Json::array({"user.trades"})}})},
                                {"id", "s2"},
                                {"auth", auth}})),
      "s2");
  EXPECT_EQ(bad_channel["code"], 400);
  const Json subscribed = market.ask(
      dump_spaced(Json::object(
          {{"method", "subscribe"}, {"params", Json::object({{"channels", channels}})}, {"id", "s3"}, {"auth", auth}})),
      "s3");
  EXPECT_EQ(subscribed["code"], 0);
  // Only the channels asked for: an order update, no balance update.
  const std::size_t before = market.inbox().size();
  ASSERT_EQ(orders.ask(dump_spaced(Json::object({{"method", "new_order"}, {"params", second_bid}, {"id", "m9"}, {"auth", auth}})),
                       "m9")["code"],
            0);
  EXPECT_FALSE(market.inbox().wait_for([](const Json& m) { return m.value("channel", "") == "user.orders"; }, before)
                   .is_null());
  // Answered after every update the order caused was queued on this stream.
  EXPECT_EQ(market.ask(dump_spaced(Json::object({{"method", "unsubscribe"}, {"id", "s4"}})), "s4")["code"], 400);
  // With the marker's answer in, this list is complete for the order, so a missing balance update
  // means that none was sent.
  const auto received = market.inbox().messages();
  for (std::size_t i = before; i < received.size(); ++i)
    EXPECT_NE(received[i].value("channel", ""), "user.balance");
}

TEST(WsSandbox, OtherPathsAreNotStreams) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  RawStream stream(ws_url(exchange, "/ws-other"), exchange.ca_file());
  // False comes from the connection ending, or from kWait running out if it neither opens nor
  // ends.
  EXPECT_FALSE(stream.wait_open());
  // Must hold before the next line reads the first error.
  ASSERT_EQ(stream.errors().size(), 1u);
  EXPECT_EQ(stream.errors()[0].rfind("WebSocket upgrade failed: ", 0), 0u) << stream.errors()[0];
}

}  // namespace
}  // namespace campaign_desk

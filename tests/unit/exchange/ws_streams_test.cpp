// The account streams of the REST client against a local TLS WebSocket
// server: the messages on the wire, when a stream counts as connected, how
// received messages reach the callbacks, and what reaches the log.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/account_streams.h"
#include "exchange/standx_api.h"
#include "tests/support/log_waiter.h"
#include "tests/support/signer_with_token.h"
#include "tests/support/ws_test_server.h"
#include "tests/support/test_wallet.h"
#include "tests/support/message_inbox.h"

namespace campaign_desk {
namespace {

// The wallet's key and address are a matching pair for signer_with_token, and the token is a
// fixed, recognisable text that the tests search for in frames and in the log.
constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kWallet = testing::kDocsWalletAddress;
constexpr const char* kToken = "tok-3f9a1c7e5b";

// Lowers the diagnostic level to DEBUG while it lives.
struct DebugLogging {
  // The destructor sets INFO, not the level found at construction, so these must not be nested:
  // the end of the inner one would switch DEBUG off for the outer one too.
  DebugLogging() { diag::set_level(spdlog::level::debug); }
  ~DebugLogging() { diag::set_level(spdlog::level::info); }
};

// Either stream logs this same line when it opens, so the tests go by its count: two of them mean
// that both streams are up.
constexpr const char* kEstablished = "INFO:standx_api:WS Connection established";

// The text with the token replaced, so that a failing comparison never
// prints it.
std::string redacted(std::string text) {
  // Each search starts from the beginning again. The loop ends because the replacement does not
  // itself contain the token.
  for (auto at = text.find(kToken); at != std::string::npos; at = text.find(kToken))
    text.replace(at, std::string(kToken).size(), "<token>");
  return text;
}

// The id is made inside the client, so a test has to read it back from the frame. A frame that is
// no JSON, or has no text id, throws here and fails the test.
std::string id_of(const std::string& message) { return Json::parse(message).at("id").get<std::string>(); }

class WsStreamsTest : public ::testing::Test {
 protected:
  WsStreamsTest()
      : auth_(campaign_desk::testing::signer_with_token(kWallet, kKey, kToken, std::nullopt, server_.settings())),
        api_(std::make_unique<StandXAPI>(auth_)) {}

  // Connects and waits until both ends have the stream open.
  void connect_both() {
    // Connecting returns before the stream is open, so both ends are waited for: the log shows the
    // client's side, the session count the server's. A failed ASSERT leaves only this helper; the
    // test that called it goes on.
    api_->connect_market_stream();
    api_->connect_order_stream();
    ASSERT_TRUE(log_.wait_for(kEstablished, 2));
    ASSERT_TRUE(server_.wait_for_sessions_opened("/ws", 1));
    ASSERT_TRUE(server_.wait_for_sessions_opened("/ws-order", 1));
  }

  void connect_market() {
    // Both counts are taken before connecting, so that lines and sessions of earlier connections
    // cannot satisfy the waits. On a reconnect after one market session, for example, it waits for
    // the second session, not the first.
    const std::size_t before = log_.count(kEstablished);
    const std::size_t sessions = server_.sessions_opened("/ws");
    api_->connect_market_stream();
    ASSERT_TRUE(log_.wait_for(kEstablished, before + 1));
    ASSERT_TRUE(server_.wait_for_sessions_opened("/ws", sessions + 1));
  }

  // The order of these members matters. The constructor reads server_.settings() to make auth_,
  // and auth_ to make api_. Destruction runs backwards, so the client and its streams end while
  // the server and the log are still there.
  testing::LogWaiter log_;
  testing::WsTestServer server_;
  std::shared_ptr<StandXAuthFixed> auth_;
  std::unique_ptr<StandXAPI> api_;
};

// The frames are compared as whole text, not as parsed JSON, so a changed space, key order or
// escape fails. Only the ids and the session id vary; they are spliced into the expected text.
TEST_F(WsStreamsTest, SubscribeOrderAndCancelMessagesAreSpacedJsonWithKeysInOrder) {
  connect_both();
  api_->authenticate_market_stream();
  ASSERT_TRUE(server_.wait_for_messages("/ws", 1));
  const std::string subscribe = server_.messages("/ws")[0];
  EXPECT_EQ(redacted(subscribe),
            R"({"method": "subscribe", "params": {"channels": ["user.orders", "user.positions", "user.balance"]}, )"
            R"("id": ")" + id_of(subscribe) + R"(", "session_id": ")" + api_->session_id() +
                R"(", "auth": {"token": "<token>"}})");

  Json order = Json::object();
  order["symbol"] = "BTC-USD";
  order["side"] = "buy";
  order["price"] = "65000.50";
  order["note"] = "ä";
  const std::string order_id = api_->create_order_ws(order);
  ASSERT_TRUE(server_.wait_for_messages("/ws-order", 1));
  EXPECT_EQ(redacted(server_.messages("/ws-order")[0]),
            R"({"method": "new_order", "params": {"symbol": "BTC-USD", "side": "buy", "price": "65000.50", )"
            R"("note": "\u00e4"}, "id": ")" + order_id + R"(", "auth": {"token": "<token>"}})");
  EXPECT_EQ(log_.count("INFO:standx_api:Market stream authenticated and subscribed"), 1u);
}

// The order id is Json so that a case can give a number, a text or null. The params are the exact
// text expected on the wire, spaces included.
struct CancelCase {
  const char* name;
  Json order_id;
  std::string cl_ord_id;
  const char* params;
};

// An order id of 0 or null and an empty client id count as not given and are left out. With 0 and
// "c-2" only cl_ord_id is sent; with neither id the params are an empty object, and the message
// still goes out.
TEST_F(WsStreamsTest, CancelCarriesOnlyTheIdsGivenAndIsSentEvenWithNone) {
  const std::vector<CancelCase> cases = {
      {"both", 123, "c-1", R"({"order_id": 123, "cl_ord_id": "c-1"})"},
      {"text order id", "ord-7", "", R"({"order_id": "ord-7"})"},
      {"zero order id", 0, "c-2", R"({"cl_ord_id": "c-2"})"},
      {"zero and empty", 0, "", "{}"},
      {"nothing", nullptr, "", "{}"},
  };
  connect_both();
  std::vector<std::string> ids;
  // The ids are kept in the order of the calls, and frames on one stream arrive in that order, so
  // sent[i] belongs to cases[i] and must carry ids[i].
  for (const auto& c : cases) ids.push_back(api_->cancel_order_ws(c.order_id, c.cl_ord_id));
  ASSERT_TRUE(server_.wait_for_messages("/ws-order", cases.size()));
  const auto sent = server_.messages("/ws-order");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(redacted(sent[i]), std::string(R"({"method": "cancel_order", "params": )") + cases[i].params +
                                     R"(, "id": ")" + ids[i] + R"(", "auth": {"token": "<token>"}})");
  }
  // A repeated id would collapse in the set and make it smaller than the list.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "every send has its own id";
}

TEST_F(WsStreamsTest, SendingNeedsAnOpenStreamAndConnectDoesNotWaitForIt) {
  // EXPECT_THROW checks only the type of the exception. The inner catch compares its text and
  // throws it on, so that the macro still sees it.
  EXPECT_THROW(
      {
        try {
          api_->authenticate_market_stream();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Market stream not connected");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(
      {
        try {
          api_->create_order_ws(Json::object());
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Order stream not connected");
          throw;
        }
      },
      std::runtime_error);

  // With upgrades held the handshakes stay unanswered, which keeps both streams in the opening
  // state for as long as the checks below need. If connecting waited for the stream to open, the
  // test would hang here.
  server_.hold_upgrades(true);
  api_->connect_market_stream();
  api_->connect_order_stream();
  EXPECT_FALSE(api_->market_stream_connected());
  EXPECT_THROW(api_->authenticate_market_stream(), std::runtime_error);
  EXPECT_THROW(api_->cancel_order_ws(1), std::runtime_error);
  server_.hold_upgrades(false);
  ASSERT_TRUE(log_.wait_for(kEstablished, 2));
  EXPECT_TRUE(api_->market_stream_connected());
  EXPECT_TRUE(api_->order_stream_connected());
  api_->authenticate_market_stream();
  api_->cancel_order_ws(1);
  ASSERT_TRUE(server_.wait_for_messages("/ws", 1));
  ASSERT_TRUE(server_.wait_for_messages("/ws-order", 1));
  // One message on each stream shows that the sends refused during opening were dropped, not
  // queued for later; a queued one would make the count two.
  EXPECT_EQ(server_.messages("/ws").size(), 1u) << "nothing was sent while opening";
  EXPECT_EQ(server_.messages("/ws-order").size(), 1u);
}

// A second connect on an open stream must add a log line and no session. After a close from either
// side the same call has to open a new session instead.
TEST_F(WsStreamsTest, SecondConnectOnlyLogsAndAClosedStreamIsOpenedAnew) {
  connect_both();
  api_->connect_market_stream();
  api_->connect_order_stream();
  EXPECT_EQ(log_.count("INFO:standx_api:Market stream already connected"), 1u);
  EXPECT_EQ(log_.count("INFO:standx_api:Order stream already connected"), 1u);
  EXPECT_EQ(server_.sessions_opened("/ws"), 1u);
  EXPECT_EQ(server_.sessions_opened("/ws-order"), 1u);

  // Closed by the server: the close line shows its code and reason.
  server_.close("/ws", 4001, "going away now");
  // The close line has to be seen before connecting again. While the client still took the old
  // stream for open, connecting would only log that it is already connected, which the unchanged
  // count further down rules out.
  ASSERT_TRUE(log_.wait_for("INFO:standx_api:WS Connection closed: 4001 - going away now"));
  EXPECT_FALSE(api_->market_stream_connected());
  EXPECT_THROW(api_->authenticate_market_stream(), std::runtime_error);
  connect_market();
  EXPECT_EQ(log_.count("INFO:standx_api:Market stream already connected"), 1u);
  api_->authenticate_market_stream();
  ASSERT_TRUE(server_.wait_for_messages("/ws", 1));

  // A close frame without payload has neither code nor reason.
  server_.close("/ws", 0, "");
  ASSERT_TRUE(log_.wait_for("INFO:standx_api:WS Connection closed: None - None"));
  connect_market();

  // Closed by disconnect: both streams, and a connect opens new ones.
  api_->disconnect();
  // There is no wait before this count, so disconnect() must have both streams closed and their
  // lines logged by the time it returns. The earlier closes in this test logged 4001 and None, so
  // only these two lines match.
  EXPECT_EQ(log_.count_prefix("INFO:standx_api:WS Connection closed: 1000"), 2u) << log_.text();
  EXPECT_FALSE(api_->market_stream_connected());
  EXPECT_FALSE(api_->order_stream_connected());
  EXPECT_THROW(api_->create_order_ws(Json::object()), std::runtime_error);
  // The order stream had one session from connect_both, so the new one is the second.
  api_->connect_order_stream();
  ASSERT_TRUE(server_.wait_for_sessions_opened("/ws-order", 2));
}

TEST_F(WsStreamsTest, MessagesAreRoutedByTopLevelChannelWhole) {
  testing::MessageInbox orders, positions, balances;
  api_->set_on_order_update(orders.callback());
  api_->set_on_position_update(positions.callback());
  api_->set_on_balance_update(balances.callback());
  connect_market();
  // Five of these must reach no callback: an unknown channel, a channel nested in the data, a
  // channel that is a list, a message that is itself a list, and a reply without a channel. The
  // order update comes last, because messages are handled in turn and its arrival marks the end.
  const std::vector<std::string> pushed = {
      R"({"channel": "user.positions", "data": {"qty": "0.01"}})",
      R"({"channel": "user.balance", "data": {"cross_available": "99.5"}, "seq": 2})",
      R"({"channel": "user.trades", "data": {}})",
      R"({"data": {"channel": "user.orders"}})",
      R"({"channel": ["user.orders"]})",
      R"(["user.orders"])",
      R"({"id": "a1", "code": 0})",
      R"({"channel": "user.orders", "data": {"id": 7, "status": "open"}})",
  };
  for (const auto& text : pushed) server_.push("/ws", text);
  ASSERT_TRUE(orders.wait_for(1));  // the last one: everything before it has been handled
  ASSERT_EQ(orders.messages().size(), 1u);
  // The callback gets the whole message, not just its data; in the balance message the "seq"
  // beside the data must survive too.
  EXPECT_EQ(orders.messages()[0], Json::parse(pushed[7]));
  ASSERT_EQ(positions.messages().size(), 1u);
  EXPECT_EQ(positions.messages()[0], Json::parse(pushed[0]));
  ASSERT_EQ(balances.messages().size(), 1u);
  EXPECT_EQ(balances.messages()[0], Json::parse(pushed[1]));
  // Messages that fit no callback are not errors, not even those that have no object at the top.
  EXPECT_EQ(log_.count_prefix("ERROR:"), 0u) << log_.text();
}

TEST_F(WsStreamsTest, MessageForAChannelWithoutCallbackIsDroppedQuietly) {
  testing::MessageInbox orders;
  api_->set_on_order_update(orders.callback());
  connect_market();
  // The lines from connecting are removed, so that whatever is in the log at the end comes from
  // the three messages.
  log_.clear();
  server_.push("/ws", R"({"channel": "user.positions", "data": {}})");
  server_.push("/ws", R"({"channel": "user.balance", "data": {}})");
  server_.push("/ws", R"({"channel": "user.orders", "data": {}})");
  // The order update is pushed last and has a callback, so once it arrives the two messages
  // without one have been dealt with.
  ASSERT_TRUE(orders.wait_for(1));
  EXPECT_TRUE(log_.lines().empty()) << log_.text();
}

TEST_F(WsStreamsTest, ABadMessageOrAThrowingCallbackCostsThatMessageOnly) {
  testing::MessageInbox orders;
  std::atomic<int> calls{0};
  api_->set_on_order_update([&](const Json& message) {
    // The old value of the counter decides: the first call, for n = 1, throws before it stores
    // anything, and the second stores n = 2. That message is therefore the first in the inbox.
    if (calls++ == 0) throw std::runtime_error("callback failed");
    orders.add(message);
  });
  connect_market();
  server_.push("/ws", "not json");
  server_.push("/ws", R"({"channel": "user.orders", "n": 1})");
  server_.push("/ws", R"({"channel": "user.orders", "n": 2})");
  ASSERT_TRUE(orders.wait_for(1));
  EXPECT_EQ(orders.messages()[0]["n"], 2);
  // Two errors are due, one for the text that does not parse and one for the exception from the
  // callback. Both use the same prefix, and the stream stays open through both.
  const auto errors = log_.count_prefix("ERROR:standx_api:Error parsing WS message: ");
  EXPECT_EQ(errors, 2u) << log_.text();
  EXPECT_EQ(log_.count("ERROR:standx_api:Error parsing WS message: callback failed"), 1u);
  EXPECT_TRUE(api_->market_stream_connected());
}

TEST_F(WsStreamsTest, ADeeplyNestedMessageIsDroppedBeforeAnythingRecursesOnIt) {
  // Logging a message at DEBUG writes it out recursively: nesting this deep
  // overflowed the stream thread's stack.
  DebugLogging debug;
  testing::MessageInbox orders;
  api_->set_on_order_update(orders.callback());
  connect_market();
  // The brackets balance, so the text is well-formed JSON and only its depth can get it refused.
  // The limit named in the error is 64 levels.
  const std::size_t levels = 200000;
  server_.push("/ws", R"({"channel": "user.orders", "data": )" + std::string(levels, '[') + std::string(levels, ']') + "}");
  server_.push("/ws", R"({"channel": "user.orders", "n": 2})");
  ASSERT_TRUE(orders.wait_for(1));
  EXPECT_EQ(orders.messages()[0]["n"], 2);
  EXPECT_EQ(log_.count("ERROR:standx_api:Error parsing WS message: JSON nested deeper than 64 levels"), 1u)
      << log_.text().substr(0, 2000);
  EXPECT_TRUE(api_->market_stream_connected());
}

TEST_F(WsStreamsTest, ReceivedMessagesAreLoggedAtDebugAndSentOnesNever) {
  // The optional lets DEBUG end before the checks. It is built in place because a temporary copied
  // into it would set the level back to INFO when destroyed.
  std::optional<DebugLogging> debug(std::in_place);
  testing::MessageInbox orders;
  api_->set_on_order_update(orders.callback());
  connect_both();
  api_->authenticate_market_stream();
  api_->create_order_ws(Json::object({{"symbol", "BTC-USD"}}));
  ASSERT_TRUE(server_.wait_for_messages("/ws-order", 1));
  server_.push("/ws", R"({"channel":"user.orders","data":{"id":7}})");
  ASSERT_TRUE(orders.wait_for(1));
  debug.reset();
  // The message was pushed without spaces and is logged with them, so the log holds the parsed
  // message written out again, not the received bytes.
  EXPECT_EQ(log_.count(R"(DEBUG:standx_api:WS Message: {"channel": "user.orders", "data": {"id": 7}})"), 1u);
  EXPECT_EQ(log_.count_prefix("DEBUG:standx_api:WS Message:"), 1u);
  const std::string text = log_.text();
  EXPECT_EQ(text.find(kToken), std::string::npos) << "the token reached the log";
  EXPECT_EQ(text.find("new_order"), std::string::npos);
  // The closing quote belongs to the search: the client's own line "authenticated and subscribed"
  // is allowed in the log, while the method name from a sent frame is not.
  EXPECT_EQ(text.find("subscribe\""), std::string::npos);
}

TEST_F(WsStreamsTest, AnUntrustedCertificateFailsTheStreamThroughTheErrorHandler) {
  ExchangeSettings untrusted = server_.settings();
  untrusted.ca_file.clear();  // the system's CAs only
  auto auth = campaign_desk::testing::signer_with_token(kWallet, kKey, kToken, std::nullopt, untrusted);
  StandXAPI api(std::move(auth));
  // The error callback runs on the stream's thread while the test reads the list on its own, hence
  // the lock on both sides.
  std::mutex mutex;
  std::vector<std::string> errors;
  api.set_on_ws_error([&](const std::string& error) {
    std::lock_guard lock(mutex);
    errors.push_back(error);
  });
  api.connect_market_stream();
  // The close line comes after the error has been reported, so from here on the list of errors is
  // complete.
  ASSERT_TRUE(log_.wait_for("INFO:standx_api:WS Connection closed: None - None"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("certificate verify failed"), std::string::npos) << errors[0];
  EXPECT_EQ(log_.count("ERROR:standx_api:WS Error: " + errors[0]), 1u) << log_.text();
  EXPECT_EQ(log_.count(kEstablished), 0u);
  EXPECT_FALSE(api.market_stream_connected());
  EXPECT_EQ(server_.sessions_opened("/ws"), 0u);
}

TEST_F(WsStreamsTest, ALostConnectionIsReportedAndAThrowingErrorCallbackIsContained) {
  std::atomic<int> error_calls{0};
  // The callback throws on purpose. The error itself must still be logged, the callback's failure
  // gets a line of its own, and the close line still follows. The counter is atomic because the
  // callback runs on the stream's thread.
  api_->set_on_ws_error([&](const std::string&) {
    ++error_calls;
    throw std::runtime_error("error callback failed");
  });
  connect_market();
  server_.stop();  // gone without a closing handshake
  ASSERT_TRUE(log_.wait_for("INFO:standx_api:WS Connection closed: None - None"));
  EXPECT_EQ(error_calls.load(), 1);
  EXPECT_EQ(log_.count_prefix("ERROR:standx_api:WS Error: connection lost: "), 1u) << log_.text();
  EXPECT_EQ(log_.count("ERROR:standx_api:on_ws_error failed: error callback failed"), 1u);
  EXPECT_FALSE(api_->market_stream_connected());
}

TEST_F(WsStreamsTest, TheServersPingsAreAnswered) {
  connect_both();
  server_.ping("/ws");
  server_.ping("/ws-order");
  // Pongs are counted over both paths together, so two pings need two answers.
  EXPECT_TRUE(server_.wait_for_pongs(2));
  EXPECT_TRUE(api_->market_stream_connected());
}

// This server sends pings by itself every 20 ms, which the fixture's server is not set up to do.
// Waiting for three pongs shows that the client goes on answering, not just once.
TEST(WsStreamsPing, PeriodicServerPingsAreAnsweredWhileIdle) {
  testing::WsTestServer server(std::chrono::milliseconds(20));
  testing::LogWaiter log;
  AccountStreams streams({server.ws_url("/ws"), server.ws_url("/ws-order")}, server.ca_file(), "session-1",
                         [] { return std::optional<std::string>(kToken); });
  streams.connect_market_stream();
  EXPECT_TRUE(server.wait_for_pongs(3));
  EXPECT_TRUE(streams.market_stream_connected());
}

TEST_F(WsStreamsTest, CallbacksMaySendOnEitherStreamAndDisconnect) {
  testing::MessageInbox orders;
  // This runs on the market stream's own thread. A send that waited there for the frame to go out
  // would block the very thread that has to write it.
  api_->set_on_order_update([&](const Json& message) {
    api_->authenticate_market_stream();  // its own stream: queued, not awaited
    api_->create_order_ws(message);      // the other stream
    orders.add(message);
  });
  connect_both();
  server_.push("/ws", R"({"channel": "user.orders", "n": 1})");
  ASSERT_TRUE(orders.wait_for(1));
  EXPECT_TRUE(server_.wait_for_messages("/ws", 1));
  EXPECT_TRUE(server_.wait_for_messages("/ws-order", 1));

  // Here disconnect() is called from the thread of one of the streams it closes, and a thread
  // cannot join itself. The test therefore waits for both close lines instead of expecting them at
  // once, and accepts any close code.
  api_->set_on_balance_update([&](const Json&) { api_->disconnect(); });
  server_.push("/ws", R"({"channel": "user.balance"})");
  EXPECT_TRUE(log_.wait_for_prefix("INFO:standx_api:WS Connection closed:", 2));
}

TEST_F(WsStreamsTest, DestroyingTheClientClosesItsStreams) {
  connect_both();
  // The destructor has to finish closing both streams before it returns, since the lines are
  // counted straight after without a wait.
  api_.reset();
  EXPECT_EQ(log_.count_prefix("INFO:standx_api:WS Connection closed: 1000"), 2u) << log_.text();
  EXPECT_TRUE(server_.wait_for_sessions_ended("/ws", 1));
  EXPECT_TRUE(server_.wait_for_sessions_ended("/ws-order", 1));
}

TEST_F(WsStreamsTest, DestroyingTheClientWhileAStreamIsOpeningAbandonsIt) {
  server_.hold_upgrades(true);
  api_->connect_market_stream();
  // Waiting for the upgrade request makes sure the client is destroyed in the middle of the
  // handshake, not before the connection has begun.
  ASSERT_TRUE(server_.wait_for_upgrade_requests(1));
  api_.reset();
  EXPECT_EQ(log_.count("INFO:standx_api:WS Connection closed: None - None"), 1u) << log_.text();
  EXPECT_EQ(log_.count_prefix("ERROR:"), 0u) << "abandoning is no error";
  EXPECT_EQ(log_.count_prefix("WARNING:"), 0u) << "the stream thread was joined";
}

// A server that answers nothing, not even the closing handshake: the socket
// is dropped after the close time-out and the thread joined.
TEST_F(WsStreamsTest, DisconnectFromAServerThatStoppedReadingEndsAfterTheCloseTimeout) {
  // The streams are built directly, without the REST client, so that a short close time-out can be
  // passed in.
  WsOptions options;
  options.close_timeout = std::chrono::milliseconds(100);
  AccountStreams streams({server_.ws_url("/ws"), server_.ws_url("/ws-order")}, server_.ca_file(), "session-1",
                         [] { return std::optional<std::string>(kToken); }, options);
  streams.connect_market_stream();
  ASSERT_TRUE(log_.wait_for(kEstablished));
  server_.hold_reading(true);
  streams.authenticate_market_stream();
  ASSERT_TRUE(server_.wait_for_messages("/ws", 1));
  streams.disconnect();
  // No answer to the close arrived, so the line has neither code nor reason, unlike the 1000 of an
  // orderly disconnect.
  EXPECT_EQ(log_.count("INFO:standx_api:WS Connection closed: None - None"), 1u) << log_.text();
  EXPECT_EQ(log_.count_prefix("WARNING:"), 0u) << log_.text();
  EXPECT_FALSE(streams.market_stream_connected());
  server_.hold_reading(false);
}

// Two threads send on one stream while the server pushes to both and the
// callbacks are replaced: every frame arrives whole, with its own id.
TEST_F(WsStreamsTest, ConcurrentSendsArriveWholeWhileTheServerPushes) {
  constexpr int kPerThread = 150;
  constexpr int kPushes = 150;
  testing::MessageInbox orders;
  api_->set_on_order_update(orders.callback());
  connect_both();
  std::atomic<bool> failed{false};
  // Each sender appends only to its own list, so the lists need no lock. They are read after the
  // threads are joined.
  std::vector<std::string> ids[2];
  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t)
    senders.emplace_back([&, t] {
      try {
        for (int i = 0; i < kPerThread; ++i) {
          Json order = Json::object({{"symbol", "BTC-USD"}, {"thread", t}, {"n", i}});
          // Odd rounds create and even ones cancel. The + 1 keeps the first cancel, at i = 0, from
          // passing order id 0, which would count as no id.
          ids[t].push_back(i % 2 ? api_->create_order_ws(order) : api_->cancel_order_ws(i + 1));
        }
      } catch (const std::exception&) {
        // An exception that left the thread's function would end the whole test program, so it is
        // noted here and checked after the joins.
        failed = true;
      }
    });
  std::thread pusher([&] {
    for (int i = 0; i < kPushes; ++i) {
      server_.push("/ws", Json::object({{"channel", "user.orders"}, {"n", i}}).dump());
      server_.push("/ws-order", Json::object({{"id", std::to_string(i)}, {"code", 0}}).dump());
    }
  });
  // Each replacement delivers to the same inbox, so no order update may be lost while the
  // callbacks are swapped under load.
  for (int i = 0; i < 50; ++i) {
    api_->set_on_order_update(orders.callback());
    api_->set_on_balance_update([](const Json&) {});
  }
  // The joins come before any assertion that can leave the test, because destroying a thread that
  // is still joinable ends the program.
  for (auto& sender : senders) sender.join();
  pusher.join();
  ASSERT_FALSE(failed.load());
  ASSERT_TRUE(orders.wait_for(kPushes));
  ASSERT_TRUE(server_.wait_for_messages("/ws-order", 2 * kPerThread));
  std::set<std::string> sent_ids;
  for (const auto& text : server_.messages("/ws-order")) {
    const Json message = Json::parse(text);  // throws on a torn frame
    EXPECT_TRUE(message.at("method") == "new_order" || message.at("method") == "cancel_order");
    sent_ids.insert(message.at("id").get<std::string>());
  }
  // Two threads with 150 sends each must give 300 different ids on the wire; the loop below then
  // finds each id returned to a sender among them.
  EXPECT_EQ(sent_ids.size(), static_cast<std::size_t>(2 * kPerThread));
  for (const auto& per_thread : ids)
    for (const auto& id : per_thread) EXPECT_EQ(sent_ids.count(id), 1u);
  const auto received = orders.messages();
  // The updates must arrive in the order they were pushed. The wait above has ensured that at
  // least kPushes of them are there to index.
  for (int i = 0; i < kPushes; ++i) EXPECT_EQ(received[i]["n"], i);
}

}  // namespace
}  // namespace campaign_desk

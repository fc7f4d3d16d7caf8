#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "exchange/crypto/wiped_string.h"
#include "exchange/stream_router.h"
#include "exchange/ws_connection.h"

namespace campaign_desk {

// The bearer token for the stream messages, read when a message is built.
using TokenSource = std::function<std::optional<WipedString>()>;

// An account's two WebSocket streams: the market stream ("/ws"), on which it
// subscribes to the account's order, position and balance channels and hands
// each update to its callback, and the order stream ("/ws-order") for new
// orders and cancels. Each stream runs on a background thread of its own,
// which also runs the callbacks; all operations may be called from any
// thread. Streams do not go through a proxy, send no keep-alive pings and
// are never reopened without a connect call.
class AccountStreams {
 public:
  struct Urls {
    std::string market;  // wss://host/ws
    std::string order;   // wss://host/ws-order
  };

  AccountStreams(Urls urls, std::string extra_ca_file, std::string session_id, TokenSource token,
                 WsOptions options = {});
  // Closes both streams and waits for their threads (bounded; a thread stuck
  // in a callback is left to finish on its own, holding only what it owns).
  ~AccountStreams();
  AccountStreams(const AccountStreams&) = delete;
  AccountStreams& operator=(const AccountStreams&) = delete;

  // Start a stream in the background and return at once; only log when it is
  // already connected.
  void connect_market_stream();
  void connect_order_stream();

  // Throws std::runtime_error "Market stream not connected" when the market
  // stream is not open (also while it is still opening).
  void authenticate_market_stream();

  // After the sign-in was renewed: a market stream that is subscribed sends
  // its subscribe message again, now with the new token, so the exchange
  // keeps the subscription past the old token's lapse. The order stream
  // needs nothing: each of its messages carries the token current when it is
  // sent. Never throws; a failure is logged.
  void reauthenticate();

  // Send on the order stream and return the message id. Throw
  // std::runtime_error "Order stream not connected" when it is not open.
  // `order_id` null or 0 means not given; so does an empty `cl_ord_id`.
  std::string create_order_ws(const Json& order_params);
  std::string cancel_order_ws(const Json& order_id = nullptr, const std::string& cl_ord_id = "");

  // Closes both streams and waits (bounded) until they have ended. A later
  // connect opens new ones.
  void disconnect();

  bool market_stream_connected() const;
  bool order_stream_connected() const;

  void set_on_order_update(StreamUpdateCallback callback);
  void set_on_position_update(StreamUpdateCallback callback);
  void set_on_balance_update(StreamUpdateCallback callback);
  void set_on_ws_error(StreamErrorCallback callback);

  // How long disconnect and the destructor wait for a stream's thread.
  static constexpr std::chrono::seconds kThreadWait{5};

 private:
  struct Run {
    std::shared_ptr<WsConnection> connection;
    std::thread thread;
  };
  struct Stream {
    const char* name;  // "Market", "Order"
    std::string url;
    std::shared_ptr<WsConnection> connection;  // kept after it closed
    std::thread thread;
  };

  void connect(Stream& stream);
  void send(const Stream& stream, const std::string& text);
  std::vector<Run> close_all();
  static void finish(Run run);
  Json auth_object() const;
  WipedString subscribe_message() const;

  const std::string extra_ca_file_;
  const std::string session_id_;
  const TokenSource token_;
  const WsOptions options_;
  // Shared with the stream threads, so that a thread which outlives its
  // client (stuck in a callback at destruction) still finds the callbacks.
  const std::shared_ptr<StreamRouter> router_;

  mutable std::mutex mutex_;
  Stream market_;
  Stream order_;
  std::vector<Run> replaced_;  // earlier runs of either stream, not yet joined
  // The market connection that last sent a subscribe, if any.
  std::weak_ptr<WsConnection> subscribed_;
};

}  // namespace campaign_desk

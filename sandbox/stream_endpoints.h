#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "common/json.h"
#include "sandbox/api_support.h"
#include "sandbox/https_server.h"
#include "sandbox/ws_server_session.h"

namespace campaign_desk::sandbox {

class PerpsApi;

// The account streams of the perpetuals origin, served from its HTTPS
// listener's upgrade hook:
//
// "/ws": a "subscribe" message with a bearer token (`auth.token`) and
// `params.channels` (any of "user.orders", "user.positions", "user.balance")
// makes the connection receive {"channel": ..., "data": record} for each
// change of that account's orders, positions and balance, the records in the
// form of the REST answers.
//
// "/ws-order": "new_order" and "cancel_order" messages with a token, whose
// `params` are the REST bodies of "/api/new_order" and "/api/cancel_order";
// they are checked and carried out exactly as over REST (no signature
// headers: the stream's token stands for them).
//
// Every message gets an answer carrying its `id` with `code` 0 on success,
// else the REST status code and a `message`; a bad message (not JSON, an
// unknown method, a missing or unknown token) costs only itself. A market
// subscription lasts as long as the token it was made with: once that token
// lapses or is revoked the connection receives nothing more until it
// subscribes again (a new subscribe replaces the old one). The server
// pings each connection every `ping_interval` (0: never). An upgrade over the
// stream limits of its source address (RateLimiter::admit_stream) is
// answered 429 with Retry-After instead.
class StreamEndpoints {
 public:
  StreamEndpoints(ServerState& server, PerpsApi& perps, RateLimiter& limiter, std::chrono::milliseconds ping_interval);
  ~StreamEndpoints();
  StreamEndpoints(const StreamEndpoints&) = delete;
  StreamEndpoints& operator=(const StreamEndpoints&) = delete;

  // The upgrade hook: serves a stream connection until it ends. Other paths
  // are answered 404.
  void serve(TlsStream& stream, UpgradeRequest request, std::uint64_t connection_id);

 private:
  struct Subscription {
    std::weak_ptr<WsServerSession> session;
    std::string address;  // lowercase; empty until subscribed
    std::set<std::string> channels;
    // The login it subscribed with: updates stop when it lapses or is
    // revoked, until the connection subscribes again with a live token.
    std::weak_ptr<Session> login;
  };

  Json answer_market(std::uint64_t connection_id, const Json& message);
  Json answer_order(const Json& message);
  std::variant<Caller, Json> caller_of(const Json& message, const Json& id);
  void on_account_event(const AccountEvent& event);

  ExchangeCore& core_;
  ServerState& server_;
  PerpsApi& perps_;
  RateLimiter& limiter_;
  const std::chrono::milliseconds ping_interval_;
  std::uint64_t listener_id_ = 0;

  std::mutex mutex_;
  std::map<std::uint64_t, Subscription> market_sessions_;  // by connection id
};

}  // namespace campaign_desk::sandbox

/*
 * Serves the WebSocket streams and pushes account events to their subscribers. serve admits a
 * connection and routes its messages: on /ws to answer_market, which records the wallet and
 * channels to follow, on /ws-order to answer_order, which runs the REST order handlers. Both
 * authenticate each accepted method through caller_of, so a connection has no login of its own.
 * Events from the core arrive in on_account_event, which picks the receivers from
 * market_sessions_. That map is shared by the connection handlers and the event listener, and
 * mutex_ guards it.
 */
#include "sandbox/stream_endpoints.h"

#include <algorithm>
#include <cctype>

#include <boost/beast/http/write.hpp>

#include "common/json_forms.h"
#include "sandbox/perps_api.h"

namespace campaign_desk::sandbox {
namespace {

namespace http = boost::beast::http;

// The names a client may subscribe to. They must match those of channel_of, or a channel would be
// accepted and stay silent.
const std::set<std::string> kChannels = {"user.orders", "user.positions", "user.balance"};

// The lambda takes unsigned char because tolower is undefined for negative char values.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* channel_of(AccountEvent::Kind kind) {
  switch (kind) {
    case AccountEvent::Kind::order: return "user.orders";
    case AccountEvent::Kind::position: return "user.positions";
    case AccountEvent::Kind::balance: return "user.balance";
  }
  // Reached only for a value outside the enum; no subscription can hold the empty name, so nobody
  // receives such an event.
  return "";
}

// `code` is 0 for success and otherwise an HTTP-style status such as 400 or 401.
Json answer(const Json& id, int code, const std::string& message) {
  Json body = Json::object();
  body["id"] = id;
  body["code"] = code;
  body["message"] = message;
  return body;
}

// The id a message's answer carries: a number or a short text as sent; any
// other value is not echoed (an answer must not grow with what was sent).
Json id_of(const Json& message) {
  constexpr std::size_t kMaxIdLength = 256;
  const auto id = message.find("id");
  if (id == message.end()) return nullptr;
  if (id->is_number() || (id->is_string() && id->get_ref<const std::string&>().size() <= kMaxIdLength)) return *id;
  return nullptr;
}

// Answers the upgrade request instead of upgrading; the connection then closes.
void refuse_upgrade(TlsStream& stream, const UpgradeRequest& request, const Reply& refusal) {
  http::response<http::string_body> response{static_cast<http::status>(refusal.status), request.version()};
  response.set(http::field::date, http_date_now());
  for (const auto& [name, value] : refusal.headers) response.insert(name, value);
  response.body() = refusal.body;
  response.keep_alive(false);
  // Sets the content length from the body, so it has to follow the assignment of the body.
  response.prepare_payload();
  // A failed write changes nothing, as the connection is given up either way.
  boost::system::error_code ignored;
  http::write(stream, response, ignored);
}

// Empty when the peer's address can't be read, for instance after it has disconnected; such
// streams then share one place in the limiter.
std::string source_address_of(TlsStream& stream) {
  boost::system::error_code error;
  const auto remote = stream.next_layer().remote_endpoint(error);
  return error ? std::string() : remote.address().to_string();
}

// Holds an admitted stream's place in its source address's limit while it is open.
class OpenStream {
 public:
  OpenStream(RateLimiter& limiter, std::string source) : limiter_(limiter), source_(std::move(source)) {}
  ~OpenStream() { limiter_.stream_closed(source_); }
  // A copy would give the same place back twice.
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;

 private:
  RateLimiter& limiter_;
  std::string source_;
};

}  // namespace

StreamEndpoints::StreamEndpoints(ServerState& server, PerpsApi& perps, RateLimiter& limiter,
                                 std::chrono::milliseconds ping_interval)
    : core_(server.core()), server_(server), perps_(perps), limiter_(limiter), ping_interval_(ping_interval) {
  // Registered in the constructor's body, when the members the listener uses are initialized.
  listener_id_ = core_.events().add([this](const AccountEvent& event) { on_account_event(event); });
}

// The listener captures `this`, so it must be gone before the members are.
StreamEndpoints::~StreamEndpoints() { core_.events().remove(listener_id_); }

// The path is checked before the limiter is asked, so an unknown path takes up no stream place.
// The handlers capture `market` by value, which fixes the kind of stream for the whole connection.
void StreamEndpoints::serve(TlsStream& stream, UpgradeRequest request, std::uint64_t connection_id) {
  const std::string path = parse_target(std::string(request.target())).path;
  if (path != "/ws" && path != "/ws-order") return refuse_upgrade(stream, request, error_reply(404, "no such stream"));
  const std::string source = source_address_of(stream);
  const RateDecision admitted = limiter_.admit_stream(source);
  if (!admitted.accepted()) return refuse_upgrade(stream, request, too_many_requests(admitted, limiter_.limits()));
  // Created only after admission, so a refused stream gives back nothing it did not take. The
  // place is freed however serve is left, by an exception too.
  const OpenStream place(limiter_, source);
  const bool market = path == "/ws";

  WsServerSession::Handlers handlers;
  handlers.on_open = [this, market](const std::shared_ptr<WsServerSession>& session) {
    if (!market) return;
    std::lock_guard lock(mutex_);
    // The entry has no channels yet, so it receives nothing until a subscribe message fills it in.
    market_sessions_[session->connection_id()].session = session;
  };
  handlers.on_message = [this, market](WsServerSession& session, const std::string& text) {
    Json reply;
    // Declared outside the try so that the 500 answer can still carry the id if it was read before
    // the failure; otherwise it is null.
    Json id;
    try {
      auto parsed = parse_json_or_reason(text);
      if (auto* failure = std::get_if<std::string>(&parsed)) {
        session.send(dump_compact(answer(nullptr, 400, "message is " + *failure)));
        return;
      }
      const Json& message = std::get<Json>(parsed);
      if (!message.is_object()) {
        reply = answer(nullptr, 400, "message must be a JSON object");
      } else {
        id = id_of(message);
        reply = market ? answer_market(session.connection_id(), message) : answer_order(message);
      }
    } catch (const std::exception& error) {
      // A throwing handler costs the client one 500 answer, not the connection.
      reply = answer(id, 500, std::string("handler failed: ") + error.what());
    }
    session.send(dump_compact(reply));
  };
  handlers.on_close = [this, market](WsServerSession& session) {
    if (!market) return;
    std::lock_guard lock(mutex_);
    market_sessions_.erase(session.connection_id());
  };
  WsServerSession::Options options;
  options.ping_interval = ping_interval_;
  WsServerSession::serve(stream, std::move(request), connection_id, std::move(handlers), options);
}

// Gives either the caller or a finished 401 answer to send back. The token is looked up anew for
// every message, so expiry or revocation takes effect on the next one, even on an open stream.
std::variant<Caller, Json> StreamEndpoints::caller_of(const Json& message, const Json& id) {
  const auto auth = message.find("auth");
  if (auth == message.end() || !auth->is_object() || !auth->contains("token") || !(*auth)["token"].is_string())
    return answer(id, 401, "missing token (auth.token)");
  auto session = server_.sessions().find((*auth)["token"].get<std::string>(), server_.wall_now());
  if (!session) return answer(id, 401, "unknown or expired token; sign in again");
  auto account = core_.open_account(session->address());
  return Caller{std::move(session), std::move(account)};
}

Json StreamEndpoints::answer_market(std::uint64_t connection_id, const Json& message) {
  const Json id = id_of(message);
  // A missing method becomes null, which matches no known name and is refused like any other
  // unknown method.
  const Json method = message.value("method", Json(nullptr));
  if (method != "subscribe") return answer(id, 400, "unknown method: " + json_to_text(method));
  auto caller = caller_of(message, id);
  if (auto* refusal = std::get_if<Json>(&caller)) return std::move(*refusal);

  // Points into `message`, which outlives its use here.
  const Json* channels = nullptr;
  if (const auto params = message.find("params"); params != message.end() && params->is_object())
    if (const auto found = params->find("channels"); found != params->end() && found->is_array()) channels = &*found;
  if (!channels) return answer(id, 400, "params.channels must be an array of channel names");
  // All names are checked before the subscription is touched, so one unknown channel leaves the
  // earlier subscription as it was.
  std::set<std::string> wanted;
  for (const auto& channel : *channels) {
    if (!channel.is_string() || !kChannels.count(channel.get<std::string>()))
      return answer(id, 400, "unknown channel: " + json_to_text(channel));
    wanted.insert(channel.get<std::string>());
  }

  {
    std::lock_guard lock(mutex_);
    // Reuses the entry made by on_open and so keeps its session pointer. The channels are
    // replaced, not added to: "user.orders" followed by "user.balance" leaves only the balance,
    // and an empty array ends all pushes.
    Subscription& subscription = market_sessions_[connection_id];
    subscription.address = lowercase(std::get<Caller>(caller).session->address());
    subscription.channels = wanted;
    // Held weakly, so a subscription does not keep a revoked login alive.
    subscription.login = std::get<Caller>(caller).session;
  }
  Json reply = answer(id, 0, "subscribed");
  reply["channels"] = *channels;
  return reply;
}

// Wraps the message as the matching REST request, calls the same PerpsApi method and turns its
// reply into a stream answer under the message's own id and method.
Json StreamEndpoints::answer_order(const Json& message) {
  const Json id = id_of(message);
  const Json method = message.value("method", Json(nullptr));
  if (method != "new_order" && method != "cancel_order")
    return answer(id, 400, "unknown method: " + json_to_text(method));
  auto caller = caller_of(message, id);
  if (auto* refusal = std::get_if<Json>(&caller)) return std::move(*refusal);
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return answer(id, 400, "params must be a JSON object");

  // The REST endpoint's own checks and effects; the message id stands in
  // for the request id.
  RecordedRequest request;
  request.method = "POST";
  request.target = method == "new_order" ? "/api/new_order" : "/api/cancel_order";
  request.headers = {{"x-request-id", id.is_string() ? id.get<std::string>() : json_to_text(id)}};
  // The signature headers are not filled in; on this path the token in the message is what
  // identifies the caller.
  request.body = dump_compact(*params);
  const Reply rest = method == "new_order" ? perps_.new_order(std::get<Caller>(caller), request, *params)
                                           : perps_.cancel_order(std::get<Caller>(caller), request, *params);

  Json reply = Json::object();
  reply["id"] = id;
  reply["method"] = method;
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
  // object and so takes the fallback below.
  const Json body = Json::parse(rest.body, nullptr, false);
  if (body.is_object()) {
    // The message's own id and method win over fields of the same name in the REST body.
    for (const auto& [key, value] : body.items())
      if (key != "id" && key != "method") reply[key] = value;
  } else {
    reply["code"] = rest.status;
    reply["message"] = rest.body;
  }
  return reply;
}

// Receivers are collected under the lock and sent to after it is released, so a send does not hold
// up other connections. The shared pointers keep the sessions alive in between.
void StreamEndpoints::on_account_event(const AccountEvent& event) {
  const std::string channel = channel_of(event.kind);
  const std::string address = lowercase(event.address);
  std::vector<std::shared_ptr<WsServerSession>> receivers;
  const double now = server_.wall_now();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [connection_id, subscription] : market_sessions_) {
      // Both addresses were lowercased, so the wallet matches whatever case the login or the event
      // used.
      if (subscription.address != address || !subscription.channels.count(channel)) continue;
      const auto login = subscription.login.lock();
      if (!login || now > login->expires_at()) continue;  // its token lapsed or was revoked
      // A session that is already gone is passed over; on_close removes its entry.
      if (auto session = subscription.session.lock()) receivers.push_back(std::move(session));
    }
  }
  if (receivers.empty()) return;
  Json message = Json::object();
  message["channel"] = channel;
  message["data"] = event.record;
  // Serialized once, since all receivers get the same text.
  const std::string text = dump_compact(message);
  for (const auto& session : receivers) session->send(text);
}

}  // namespace campaign_desk::sandbox

/*
 * Opens, uses and shuts down two WebSocket connections, each run by a thread of its own, and
 * builds the JSON messages sent over them. Incoming text passes from a connection's handler into
 * the router that both streams share. Connections, threads and the subscribed connection are
 * guarded by mutex_, while sends and waits for threads at shutdown happen outside it. A stream
 * must have been connected and be open before anything is sent on it, and reauthenticate acts only
 * on the connection that authenticate_market_stream last recorded.
 */
#include "exchange/account_streams.h"

#include <stdexcept>
#include <utility>

#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/crypto/uuid.h"

namespace campaign_desk {
namespace {

std::shared_ptr<spdlog::logger> api_log() { return diag::logger(diag::kApiLogger); }

// What the close line shows for a close frame that never came.
constexpr const char* kAbsent = "None";

// The handlers capture the router by shared_ptr and nothing of AccountStreams, so finish can
// detach a thread that may still be inside a callback when the object is destroyed.
WsHandlers stream_handlers(const std::shared_ptr<StreamRouter>& router) {
  WsHandlers handlers;
  handlers.on_open = [] { api_log()->info("WS Connection established"); };
  handlers.on_message = [router](const std::string& text) { router->route(text); };
  handlers.on_error = [router](const std::string& error) { router->report_error(error); };
  handlers.on_close = [](std::optional<int> code, std::optional<std::string> reason) {
    api_log()->info("WS Connection closed: {} - {}", code ? std::to_string(*code) : kAbsent, reason ? *reason : kAbsent);
  };
  return handlers;
}

}  // namespace

// Opens nothing: both streams start with a null connection and a thread that is not joinable, a
// state that connect, close_all and the destructor all accept.
AccountStreams::AccountStreams(Urls urls, std::string extra_ca_file, std::string session_id, TokenSource token,
                               WsOptions options)
    : extra_ca_file_(std::move(extra_ca_file)),
      session_id_(std::move(session_id)),
      token_(std::move(token)),
      options_(options),
      router_(std::make_shared<StreamRouter>()),
      market_{"Market", std::move(urls.market), nullptr, {}},
      order_{"Order", std::move(urls.order), nullptr, {}} {}

AccountStreams::~AccountStreams() {
  for (Run& run : close_all()) finish(std::move(run));
}

void AccountStreams::connect_market_stream() { connect(market_); }
void AccountStreams::connect_order_stream() { connect(order_); }

// Holds mutex_ throughout, so two callers cannot both start a thread for one stream. Only an open
// connection counts as connected: a second call while the first is still opening closes that
// attempt and starts another.
void AccountStreams::connect(Stream& stream) {
  std::lock_guard lock(mutex_);
  if (stream.connection && stream.connection->is_open()) {
    api_log()->info("{} stream already connected", stream.name);
    return;
  }
  if (stream.thread.joinable()) {
    // An earlier run that closed, or is still opening: it must not live on
    // beside the new one.
    stream.connection->close();
    // Moving the thread out leaves stream.thread not joinable, which the assignment of the new
    // thread below relies on: assigning over a joinable std::thread ends the process.
    replaced_.push_back(Run{stream.connection, std::move(stream.thread)});
  }
  for (auto run = replaced_.begin(); run != replaced_.end();) {
    // The zero wait only polls, so the join under mutex_ does not wait for a run that is still
    // busy. A connect called from a callback may meet its own thread here, and a thread cannot
    // join itself.
    if (run->connection->wait_finished(std::chrono::milliseconds(0)) && !run->connection->on_own_thread()) {
      run->thread.join();
      run = replaced_.erase(run);
    } else {
      ++run;
    }
  }
  auto connection = std::make_shared<WsConnection>(stream.url, extra_ca_file_, stream_handlers(router_), options_);
  stream.connection = connection;
  // The lambda holds its own shared_ptr, so the connection outlives its run even when
  // stream.connection is replaced meanwhile.
  stream.thread = std::thread([connection] { connection->run(); });
}

bool AccountStreams::market_stream_connected() const {
  std::lock_guard lock(mutex_);
  return market_.connection && market_.connection->is_open();
}

bool AccountStreams::order_stream_connected() const {
  std::lock_guard lock(mutex_);
  return order_.connection && order_.connection->is_open();
}

// Copies the pointer under the lock and writes after releasing it, so a slow write holds up no
// other operation, and a reconnect meanwhile cannot destroy the connection in use.
void AccountStreams::send(const Stream& stream, const std::string& text) {
  std::shared_ptr<WsConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = stream.connection;
  }
  if (!connection || !connection->is_open()) throw std::runtime_error(std::string(stream.name) + " stream not connected");
  connection->send(text);
}

Json AccountStreams::auth_object() const {
  Json auth = Json::object();
  // An unset token source and one that returns nothing end alike: the message goes out with
  // "token" as null.
  const std::optional<WipedString> token = token_ ? token_() : std::nullopt;
  auth["token"] = token ? Json(token->str()) : Json(nullptr);
  return auth;
}

namespace {

// The text of a message that carries the token in "auth"; the message's own
// copy of the token is wiped, and the text wipes itself when it goes.
WipedString text_with_token_wiped(Json& message) {
  // The text must be built before the wipe, which destroys the token inside the message. get_ref
  // reaches that stored string itself; a plain get would wipe only a copy.
  WipedString text(dump_spaced(message));
  if (auto auth = message.find("auth"); auth != message.end() && auth->is_object()) {
    if (auto token = auth->find("token"); token != auth->end() && token->is_string())
      wipe(token->get_ref<std::string&>());
  }
  return text;
}

}  // namespace

WipedString AccountStreams::subscribe_message() const {
  Json params = Json::object();
  params["channels"] = Json::array({"user.orders", "user.positions", "user.balance"});
  Json message = Json::object();
  message["method"] = "subscribe";
  message["params"] = std::move(params);
  message["id"] = crypto::uuid_v4();
  message["session_id"] = session_id_;
  message["auth"] = auth_object();
  return text_with_token_wiped(message);
}

void AccountStreams::authenticate_market_stream() {
  send(market_, subscribe_message());
  {
    std::lock_guard lock(mutex_);
    // Reached only when the send did not throw, so a failed subscribe leaves the earlier record in
    // place.
    subscribed_ = market_.connection;
  }
  api_log()->info("Market stream authenticated and subscribed");
}

void AccountStreams::reauthenticate() {
  std::shared_ptr<WsConnection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = subscribed_.lock();
    // With no subscription and no market connection both pointers are null and compare equal; the
    // null check below catches that case.
    if (connection != market_.connection) return;  // reconnected since: its owner subscribes anew
  }
  if (!connection || !connection->is_open()) return;
  try {
    connection->send(subscribe_message());
    api_log()->info("Market stream re-authenticated with the renewed token");
  } catch (const std::exception& error) {
    api_log()->warn("Market stream re-authentication failed: {}", error.what());
  }
}

std::string AccountStreams::create_order_ws(const Json& order_params) {
  const std::string id = crypto::uuid_v4();
  Json message = Json::object();
  message["method"] = "new_order";
  message["params"] = order_params;
  message["id"] = id;
  message["auth"] = auth_object();
  // A send that throws leaves the caller without an id.
  send(order_, text_with_token_wiped(message));
  return id;
}

std::string AccountStreams::cancel_order_ws(const Json& order_id, const std::string& cl_ord_id) {
  const std::string id = crypto::uuid_v4();
  Json params = Json::object();
  if (is_truthy(order_id)) params["order_id"] = order_id;
  if (!cl_ord_id.empty()) params["cl_ord_id"] = cl_ord_id;
  Json message = Json::object();
  message["method"] = "cancel_order";
  message["params"] = std::move(params);
  message["id"] = id;
  message["auth"] = auth_object();
  send(order_, text_with_token_wiped(message));
  return id;
}

void AccountStreams::disconnect() {
  for (Run& run : close_all()) finish(std::move(run));
}

// Closes both streams before finish waits for either, so they wind down side by side. The threads
// are moved out, so a second call, such as the destructor's after disconnect, finds nothing left
// to end.
std::vector<AccountStreams::Run> AccountStreams::close_all() {
  std::lock_guard lock(mutex_);
  std::vector<Run> runs = std::move(replaced_);
  replaced_.clear();
  for (Stream* stream : {&market_, &order_}) {
    if (stream->connection) stream->connection->close();
    if (stream->thread.joinable()) runs.push_back(Run{stream->connection, std::move(stream->thread)});
  }
  return runs;
}

// Each branch joins or detaches, since destroying a joinable std::thread ends the process. The
// own-thread test comes first because a thread waiting for itself would only use up the timeout.
// The wait applies per run: two stuck threads take up to 10 s. It runs without mutex_, as a
// callback may need that lock before it can return.
void AccountStreams::finish(Run run) {
  run.connection->close();
  if (run.connection->on_own_thread()) {
    run.thread.detach();  // called from one of its callbacks: it ends once that returns
  } else if (run.connection->wait_finished(kThreadWait)) {
    run.thread.join();
  } else {
    api_log()->warn("WS stream thread still busy after {} s; leaving it to finish", kThreadWait.count());
    run.thread.detach();
  }
}

// Callbacks live in the router, which every connection of this object shares, so they stay set
// across reconnects.
void AccountStreams::set_on_order_update(StreamUpdateCallback callback) {
  router_->set_on_order_update(std::move(callback));
}

void AccountStreams::set_on_position_update(StreamUpdateCallback callback) {
  router_->set_on_position_update(std::move(callback));
}

void AccountStreams::set_on_balance_update(StreamUpdateCallback callback) {
  router_->set_on_balance_update(std::move(callback));
}

void AccountStreams::set_on_ws_error(StreamErrorCallback callback) { router_->set_on_ws_error(std::move(callback)); }

}  // namespace campaign_desk

#include "sandbox/https_server.h"

#include <sys/socket.h>

#include <ctime>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/text.h"
#include "common/diag_log.h"

namespace campaign_desk::sandbox {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
// After refusing a request over a limit: how long the rest of it (a body
// still being sent) is read and dropped, so that closing does not reset the
// connection before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr auto kRefusalNoticeEvery = std::chrono::seconds(60);

const char* standard_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

bool is_informational(int status) { return status >= 100 && status < 200; }

// Answers that never carry a body.
bool is_bodiless(int status) { return is_informational(status) || status == 204 || status == 304; }

// The answer to a request that could not be read, or 0 when there is none to
// give (the client went away, or the deadline passed).
int status_for_unreadable(const boost::system::error_code& error) {
  if (error == http::error::header_limit) return 431;
  if (error == http::error::body_limit) return 413;
  for (const auto malformed :
       {http::error::bad_line_ending, http::error::bad_method, http::error::bad_target, http::error::bad_version,
        http::error::bad_field, http::error::bad_value, http::error::bad_content_length,
        http::error::bad_transfer_encoding, http::error::bad_chunk, http::error::bad_chunk_extension,
        http::error::bad_obs_fold})
    if (error == malformed) return 400;
  return 0;
}

std::string unreadable_reason(int status) {
  switch (status) {
    case 431: return "request headers are larger than " + std::to_string(HttpsServer::kHeaderLimit / 1024) + " KiB";
    case 411: return "a request body must come with Content-Length (chunked bodies are not accepted)";
    case 413: return "request body is larger than " + std::to_string(HttpsServer::kBodyLimit / (1024 * 1024)) + " MiB";
    default: return "malformed HTTP request";
  }
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& entry : headers)
    if (iequals(entry.first, name)) return true;
  return false;
}

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::text(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  reply.body = std::move(body);
  return reply;
}

std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

struct HttpsServer::Impl {
  // The acceptor and the accepted sockets. They are used synchronously only,
  // so nothing runs this io_context and its one reactor serves them all.
  asio::io_context io;
  // The TLS streams' own timers, which only asynchronous work after an
  // upgrade waits on: a thread runs this io_context, which no socket uses.
  asio::io_context timer_io;
  asio::executor_work_guard<asio::io_context::executor_type> timer_work{timer_io.get_executor()};
  std::thread timer_thread;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Clock::time_point last_refusal_notice{};
};

struct HttpsServer::Connection {
  std::uint64_t id = 0;
  int native_socket = -1;
  std::string source_address;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<Clock::rep> deadline{0};  // when the watchdog closes it; 0: never
  // An upgraded connection's socket moves to an io_context of its own, which
  // must outlive the stream.
  std::optional<asio::io_context> upgrade_io;
};

HttpsServer::HttpsServer(const TlsIdentity& identity, RequestHandler handler)
    : HttpsServer(identity, std::move(handler), Options{}) {}

HttpsServer::HttpsServer(const TlsIdentity& identity, RequestHandler handler, Options options)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)), options_(std::move(options)) {
  impl_->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
  // A kept-alive connection waits between requests most of the time: its
  // TLS record buffers go back meanwhile.
  SSL_CTX_set_mode(impl_->tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  impl_->tls.use_certificate_chain(asio::buffer(identity.server_certificate_pem));
  impl_->tls.use_private_key(asio::buffer(identity.server_private_key_pem), asio::ssl::context::pem);

  const tcp::endpoint endpoint(asio::ip::make_address(options_.bind_address), options_.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->timer_thread = std::thread([this] { impl_->timer_io.run(); });
  watchdog_thread_ = std::thread([this] { watch_deadlines(); });
  accept_thread_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() { stop(); }

std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsServer::set_upgrade_handler(UpgradeHandler handler) {
  std::lock_guard lock(mutex_);
  upgrade_handler_ = std::move(handler);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

void HttpsServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool HttpsServer::wait_for_stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return stop_signal_.wait_for(lock, timeout, [this] { return stopping_.load(); });
}

void HttpsServer::record(const RecordedRequest& request) {
  if (!options_.record_requests || options_.max_recorded_requests == 0) return;
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  while (requests_.size() > options_.max_recorded_requests) requests_.pop_front();
}

void HttpsServer::set_deadline(Connection& connection, std::chrono::milliseconds from_now) {
  connection.deadline = (Clock::now() + from_now).time_since_epoch().count();
}

void HttpsServer::clear_deadline(Connection& connection) { connection.deadline = 0; }

void HttpsServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
  }
  stop_signal_.notify_all();
  // shutdown() wakes the threads blocked in accept() and in reads.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
    for (const auto& [id, connection] : connections)
      if (!connection->finished) ::shutdown(connection->native_socket, SHUT_RDWR);
  }
  for (auto& [id, connection] : connections)
    if (connection->thread.joinable()) connection->thread.join();
  impl_->timer_work.reset();
  impl_->timer_io.stop();
  if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

// Closes the connections whose deadline has passed (their threads then see
// their read or write fail) and joins the threads of those that ended.
void HttpsServer::watch_deadlines() {
  std::unique_lock lock(mutex_);
  while (!stop_signal_.wait_for(lock, kWatchPeriod, [this] { return stopping_.load(); })) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    std::vector<std::shared_ptr<Connection>> finished;
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& connection = *it->second;
      if (connection.finished) {
        finished.push_back(std::move(it->second));
        it = connections_.erase(it);
        continue;
      }
      const Clock::rep deadline = connection.deadline.load();
      if (deadline != 0 && deadline <= now) {
        connection.deadline = 0;
        ::shutdown(connection.native_socket, SHUT_RDWR);
      }
      ++it;
    }
    lock.unlock();
    for (auto& connection : finished)
      if (connection->thread.joinable()) connection->thread.join();
    finished.clear();
    lock.lock();
  }
}

void HttpsServer::accept_loop() {
  while (!stopping_) {
    tcp::socket socket(impl_->io);
    boost::system::error_code error;
    impl_->acceptor.accept(socket, error);
    if (stopping_) break;
    if (error) {
      // Out of descriptors (or another passing failure): let connections end
      // instead of spinning on accept.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (open_connections_ >= options_.limits.max_connections) {
      ++connections_refused_;
      socket.close(error);
      if (Clock::now() - impl_->last_refusal_notice >= kRefusalNoticeEvery) {
        impl_->last_refusal_notice = Clock::now();
        diag::logger("sandbox_exchange")
            ->warn("{}: a connection was refused, {} are open (the most allowed)", origin(),
                   options_.limits.max_connections);
      }
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->id = ++connections_accepted_;
    connection->native_socket = socket.native_handle();
    const auto remote = socket.remote_endpoint(error);
    if (!error) connection->source_address = remote.address().to_string();
    set_deadline(*connection, options_.limits.handshake_timeout);
    std::lock_guard lock(mutex_);
    if (stopping_) break;
    connections_[connection->id] = connection;
    ++open_connections_;
    try {
      connection->thread = std::thread([this, connection, socket = std::move(socket)]() mutable {
        serve_connection(std::move(socket), *connection);
      });
    } catch (const std::system_error&) {
      // No thread for it: the client sees the connection close.
      connections_.erase(connection->id);
      --open_connections_;
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  }
}

void HttpsServer::serve_connection(tcp::socket socket, Connection& connection) {
  std::unique_ptr<TlsStream> stream;
  try {
    // The stream's timers go with timer_io; its socket stays the accepted one.
    stream = std::make_unique<TlsStream>(tcp::socket(impl_->timer_io), impl_->tls);
    stream->next_layer() = std::move(socket);
    boost::system::error_code handshake_error;
    stream->handshake(asio::ssl::stream_base::server, handshake_error);
    if (!handshake_error) serve_stream(*stream, connection);
  } catch (const std::exception&) {
    // A broken connection (or one that cannot be set up) ends only itself.
  }
  std::lock_guard lock(mutex_);  // the watchdog and stop() must not shut down a reused descriptor
  boost::system::error_code ignored;
  if (stream) stream->next_layer().close(ignored);
  socket.close(ignored);
  connection.finished = true;
  --open_connections_;
}

void HttpsServer::serve_stream(TlsStream& stream, Connection& connection) {
  beast::flat_buffer buffer;
  while (!stopping_) {
    set_deadline(connection, options_.limits.idle_timeout);
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    boost::system::error_code error;
    // The header first: a chunked body is refused before any of it is parsed.
    // Clients here send Content-Length, and Beast's chunk parser asserts on
    // some malformed chunk headers instead of reporting them.
    http::read_header(stream, buffer, parser, error);
    if (!error && parser.chunked()) {
      refuse_unreadable(stream, 411, connection);
      return;
    }
    if (!error) http::read(stream, buffer, parser, error);
    if (error) {
      if (const int status = status_for_unreadable(error)) refuse_unreadable(stream, status, connection);
      return;  // else closed by the client, or its deadline passed
    }
    clear_deadline(connection);
    UpgradeRequest message = parser.release();

    if (beast::websocket::is_upgrade(message)) {
      UpgradeHandler upgrade;
      {
        std::lock_guard lock(mutex_);
        upgrade = upgrade_handler_;
      }
      if (upgrade) {
        hand_over(stream, std::move(message), connection, upgrade);
        return;
      }
    }

    RecordedRequest request;
    request.connection_id = connection.id;
    request.source_address = connection.source_address;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());
    record(request);
    if (!answer(stream, request, message.keep_alive(), connection)) return;
  }
}

void HttpsServer::hand_over(TlsStream& stream, UpgradeRequest message, Connection& connection,
                            const UpgradeHandler& upgrade) {
  // The handler may run asynchronous work on an io_context of this
  // connection alone: the socket moves there, the descriptor and the TLS
  // session staying as they are.
  tcp::socket moved(connection.upgrade_io.emplace());
  const auto protocol = stream.next_layer().local_endpoint().protocol();
  const int descriptor = stream.next_layer().release();
  boost::system::error_code error;
  moved.assign(protocol, descriptor, error);
  if (error) {
    stream.next_layer().assign(protocol, descriptor, error);  // back where it was; the connection ends
    return;
  }
  stream.next_layer() = std::move(moved);
  upgrade(stream, std::move(message), connection.id);
}

bool HttpsServer::answer(TlsStream& stream, const RecordedRequest& request, bool keep_alive, Connection& connection) {
  Reply reply;
  try {
    reply = handler_(request);
  } catch (const std::exception& error) {
    reply = Reply::text(500, std::string("handler failed: ") + error.what());
  }
  if (reply.delay.count() > 0 && wait_for_stop(reply.delay)) return false;

  switch (reply.kind) {
    case Reply::Kind::no_answer:
      // Hold the connection open, answering nothing, until the client
      // closes it (its time-out), the idle deadline passes or the server stops.
      set_deadline(connection, options_.limits.idle_timeout);
      discard_until_closed(stream);
      return false;
    case Reply::Kind::drop_connection:
      ::shutdown(stream.next_layer().native_handle(), SHUT_RDWR);
      return false;
    case Reply::Kind::respond:
      break;
  }

  set_deadline(connection, options_.limits.idle_timeout);  // a client that does not read its answer
  boost::system::error_code error;
  if (is_informational(reply.interim_status)) {
    http::response<http::empty_body> interim;
    interim.version(11);
    interim.result(static_cast<unsigned>(reply.interim_status));
    interim.reason(standard_reason(reply.interim_status));
    http::write(stream, interim, error);
    if (error) return false;
  }

  const bool final_answer = !is_informational(reply.status);
  http::response<http::string_body> response;
  response.version(11);
  response.result(static_cast<unsigned>(reply.status));
  response.reason(standard_reason(reply.status));
  if (reply.date == Reply::DateHeader::current) response.set(http::field::date, http_date_now());
  if (reply.date == Reply::DateHeader::custom) response.set(http::field::date, reply.custom_date);
  for (const auto& [name, value] : reply.headers) response.insert(name, value);
  if (!is_bodiless(reply.status)) response.body() = std::move(reply.body);
  if (final_answer) response.keep_alive(keep_alive);
  response.prepare_payload();
  http::write(stream, response, error);
  return !error && keep_alive && final_answer;
}

void HttpsServer::refuse_unreadable(TlsStream& stream, int status, Connection& connection) {
  http::response<http::string_body> response;
  response.version(11);
  response.result(static_cast<unsigned>(status));
  response.reason(standard_reason(status));
  response.set(http::field::date, http_date_now());
  response.set(http::field::content_type, "application/json");
  response.body() = "{\"code\":" + std::to_string(status) + ",\"message\":\"" + unreadable_reason(status) + "\"}";
  response.keep_alive(false);
  response.prepare_payload();
  set_deadline(connection, std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
  boost::system::error_code error;
  http::write(stream, response, error);
  if (error) return;
  ::shutdown(stream.next_layer().native_handle(), SHUT_WR);  // the answer is all the client gets
  discard_until_closed(stream);
}

// Reads and drops raw bytes until the client closes, the connection's
// deadline passes or the server stops.
void HttpsServer::discard_until_closed(TlsStream& stream) {
  char scrap[16 * 1024];
  boost::system::error_code error;
  while (!error && !stopping_) stream.next_layer().read_some(asio::buffer(scrap), error);
}

}  // namespace campaign_desk::sandbox

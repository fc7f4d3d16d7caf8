#include "sandbox/https_server.h"

#include <sys/socket.h>

#include <ctime>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/text.h"

namespace campaign_desk::sandbox {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

const char* standard_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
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
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
};

struct HttpsServer::Connection {
  std::uint64_t id = 0;
  int native_socket = -1;
  std::thread thread;
  std::atomic<bool> finished{false};
};

HttpsServer::HttpsServer(const TlsIdentity& identity, RequestHandler handler)
    : HttpsServer(identity, std::move(handler), Options{}) {}

HttpsServer::HttpsServer(const TlsIdentity& identity, RequestHandler handler, Options options)
    : impl_(std::make_unique<Impl>()), handler_(std::move(handler)), options_(std::move(options)) {
  impl_->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
  impl_->tls.use_certificate_chain(asio::buffer(identity.server_certificate_pem));
  impl_->tls.use_private_key(asio::buffer(identity.server_private_key_pem), asio::ssl::context::pem);

  const tcp::endpoint endpoint(asio::ip::make_address(options_.bind_address), options_.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  port_ = impl_->acceptor.local_endpoint().port();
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
  return requests_;
}

void HttpsServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::size_t HttpsServer::open_connections() const {
  std::lock_guard lock(mutex_);
  std::size_t open = 0;
  for (const auto& [id, connection] : connections_)
    if (!connection->finished) ++open;
  return open;
}

bool HttpsServer::wait_for_stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return stop_signal_.wait_for(lock, timeout, [this] { return stopping_.load(); });
}

void HttpsServer::record(const RecordedRequest& request) {
  if (!options_.record_requests) return;
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

void HttpsServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
  }
  stop_signal_.notify_all();
  // shutdown() wakes the threads blocked in accept() and in reads.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
    for (const auto& [id, connection] : connections)
      if (!connection->finished) ::shutdown(connection->native_socket, SHUT_RDWR);
  }
  for (auto& [id, connection] : connections)
    if (connection->thread.joinable()) connection->thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

void HttpsServer::reap_finished_connections() {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second->finished) {
        finished.push_back(it->second);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished)
    if (connection->thread.joinable()) connection->thread.join();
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
    reap_finished_connections();
    auto connection = std::make_shared<Connection>();
    connection->id = ++connections_accepted_;
    connection->native_socket = socket.native_handle();
    std::lock_guard lock(mutex_);
    if (stopping_) break;
    connections_[connection->id] = connection;
    try {
      connection->thread = std::thread([this, connection, socket = std::move(socket)]() mutable {
        serve_connection(std::move(socket), *connection);
      });
    } catch (const std::system_error&) {
      // No thread for it: the client sees the connection close.
      connections_.erase(connection->id);
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  }
}

void HttpsServer::serve_connection(tcp::socket socket, Connection& connection) {
  try {
    // An io_context of the connection's own, run by no other thread, so an
    // upgrade handler may run asynchronous operations on the stream. Making
    // it needs descriptors, which may run out: that ends this connection only.
    asio::io_context connection_io;
    tcp::socket own_socket(connection_io);
    const tcp::endpoint local = socket.local_endpoint();
    own_socket.assign(local.protocol(), socket.release());
    TlsStream stream(std::move(own_socket), impl_->tls);
    try {
      boost::system::error_code handshake_error;
      stream.handshake(asio::ssl::stream_base::server, handshake_error);
      if (!handshake_error) serve_stream(stream, connection.id);
    } catch (const std::exception&) {
      // A broken connection ends only itself.
    }
    std::lock_guard lock(mutex_);  // stop() must not shut down a reused descriptor
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
    connection.finished = true;
    return;
  } catch (const std::exception&) {
  }
  std::lock_guard lock(mutex_);
  boost::system::error_code ignored;
  socket.close(ignored);
  connection.finished = true;
}

void HttpsServer::serve_stream(TlsStream& stream, std::uint64_t connection_id) {
  beast::flat_buffer buffer;
  while (!stopping_) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(4 * 1024 * 1024);
    boost::system::error_code error;
    http::read(stream, buffer, parser, error);
    if (error) return;  // closed by the client, or not HTTP
    UpgradeRequest message = parser.release();

    if (beast::websocket::is_upgrade(message)) {
      UpgradeHandler upgrade;
      {
        std::lock_guard lock(mutex_);
        upgrade = upgrade_handler_;
      }
      if (upgrade) {
        upgrade(stream, std::move(message), connection_id);
        return;
      }
    }

    RecordedRequest request;
    request.connection_id = connection_id;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());
    record(request);
    if (!answer(stream, request, message.keep_alive())) return;
  }
}

bool HttpsServer::answer(TlsStream& stream, const RecordedRequest& request, bool keep_alive) {
  Reply reply;
  try {
    reply = handler_(request);
  } catch (const std::exception& error) {
    reply = Reply::text(500, std::string("handler failed: ") + error.what());
  }
  if (reply.delay.count() > 0 && wait_for_stop(reply.delay)) return false;

  switch (reply.kind) {
    case Reply::Kind::no_answer: {
      // Hold the connection open, reading nothing, until the client closes it
      // (its time-out) or the server stops.
      char byte;
      boost::system::error_code error;
      while (!error && !stopping_) stream.next_layer().read_some(asio::buffer(&byte, 1), error);
      return false;
    }
    case Reply::Kind::drop_connection:
      ::shutdown(stream.next_layer().native_handle(), SHUT_RDWR);
      return false;
    case Reply::Kind::respond:
      break;
  }

  http::response<http::string_body> response;
  response.version(11);
  response.result(static_cast<unsigned>(reply.status));
  response.reason(standard_reason(reply.status));
  if (reply.date == Reply::DateHeader::current) response.set(http::field::date, http_date_now());
  if (reply.date == Reply::DateHeader::custom) response.set(http::field::date, reply.custom_date);
  for (const auto& [name, value] : reply.headers) response.insert(name, value);
  response.body() = std::move(reply.body);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  boost::system::error_code error;
  http::write(stream, response, error);
  return !error && keep_alive;
}

}  // namespace campaign_desk::sandbox

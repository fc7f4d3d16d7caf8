#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "sandbox/connection_limits.h"
#include "sandbox/tls_certificates.h"

namespace campaign_desk::sandbox {

// Header names (as received, case kept) and values, in order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request exactly as it arrived.
struct RecordedRequest {
  std::uint64_t connection_id = 0;  // which accepted connection carried it (1, 2, ...)
  std::string source_address;       // the connection's remote address ("127.0.0.5")
  std::string method;
  std::string target;  // path and query
  Headers headers;
  std::string body;  // raw bytes

  // First header of that name (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// What the server does with a request.
struct Reply {
  enum class Kind {
    respond,          // send the answer below
    no_answer,        // never answer; hold the connection until the client gives up (or the idle deadline)
    drop_connection,  // close the connection at once, without an answer
  };
  enum class DateHeader { current, absent, custom };

  Kind kind = Kind::respond;
  // A 1xx status is never a final answer: it is sent and the connection
  // closes. 204 and 304 answers go without the body.
  int status = 200;
  Headers headers;
  std::string body;
  int interim_status = 0;  // a 1xx sent before the answer (0: none)
  std::chrono::milliseconds delay{0};  // wait before answering (or dropping)
  DateHeader date = DateHeader::current;
  std::string custom_date;  // the Date value when `date` is custom

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body);
  static Reply none() { return Reply{Kind::no_answer}; }
  static Reply drop() { return Reply{Kind::drop_connection}; }
};

using RequestHandler = std::function<Reply(const RecordedRequest&)>;

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Takes over a connection whose request asked for a WebSocket upgrade; runs on
// the connection's thread until it returns, then the connection closes. The
// stream's executor is an io_context of that connection alone, which the
// handler may run for asynchronous work. Upgraded connections have no idle
// deadline (the handler keeps its own rules).
using UpgradeHandler = std::function<void(TlsStream& stream, UpgradeRequest request, std::uint64_t connection_id)>;

// An HTTPS server on a loopback port: one thread per connection, keep-alive,
// every request recorded, answered by the handler. Listens from construction
// until stop() or destruction.
//
// Limits (see ConnectionLimits): connections over the cap are closed as soon
// as accepted; one whose handshake or next request does not arrive in time
// is closed (an upgraded one has no deadline). Request headers over 64 KiB are
// answered 431, bodies over 4 MiB 413, requests HTTP cannot parse 400, each
// before the connection closes. A connection holds one descriptor until it
// is upgraded.
class HttpsServer {
 public:
  struct Options {
    std::string bind_address = "127.0.0.1";
    unsigned short port = 0;  // 0: a free port chosen by the system
    bool record_requests = true;
    std::size_t max_recorded_requests = 10'000;  // the oldest go first
    ConnectionLimits limits;
  };
  static constexpr std::size_t kHeaderLimit = 64 * 1024;
  static constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

  HttpsServer(const TlsIdentity& identity, RequestHandler handler);
  HttpsServer(const TlsIdentity& identity, RequestHandler handler, Options options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  unsigned short port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:<port>"

  void set_upgrade_handler(UpgradeHandler handler);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  std::uint64_t connections_accepted() const { return connections_accepted_.load(); }
  std::uint64_t connections_refused() const { return connections_refused_.load(); }  // over the cap
  std::size_t open_connections() const { return open_connections_.load(); }

  // Waits until the server stops or the time passes; true when stopping.
  // Handlers use it to sleep without holding up shutdown.
  bool wait_for_stop(std::chrono::milliseconds timeout);

  void stop();

 private:
  struct Connection;
  void accept_loop();
  void watch_deadlines();
  void serve_connection(boost::asio::ip::tcp::socket socket, Connection& connection);
  void serve_stream(TlsStream& stream, Connection& connection);
  void hand_over(TlsStream& stream, UpgradeRequest message, Connection& connection, const UpgradeHandler& upgrade);
  bool answer(TlsStream& stream, const RecordedRequest& request, bool keep_alive, Connection& connection);
  void refuse_unreadable(TlsStream& stream, int status, Connection& connection);
  void discard_until_closed(TlsStream& stream);
  void set_deadline(Connection& connection, std::chrono::milliseconds from_now);
  void clear_deadline(Connection& connection);
  void record(const RecordedRequest& request);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  RequestHandler handler_;
  Options options_;
  unsigned short port_ = 0;
  std::atomic<std::uint64_t> connections_accepted_{0};
  std::atomic<std::uint64_t> connections_refused_{0};
  std::atomic<std::size_t> open_connections_{0};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  UpgradeHandler upgrade_handler_;
  std::deque<RecordedRequest> requests_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::thread accept_thread_;
  std::thread watchdog_thread_;
};

// The current time as an HTTP date ("Tue, 15 Dec 2026 04:21:31 GMT").
std::string http_date_now();

}  // namespace campaign_desk::sandbox

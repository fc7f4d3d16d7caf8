#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

#include "sandbox/tls_certificates.h"

namespace campaign_desk::sandbox {

// Header names (as received, case kept) and values, in order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request exactly as it arrived.
struct RecordedRequest {
  std::uint64_t connection_id = 0;  // which accepted connection carried it (1, 2, ...)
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
    no_answer,        // never answer; hold the connection until the client gives up
    drop_connection,  // close the connection at once, without an answer
  };
  enum class DateHeader { current, absent, custom };

  Kind kind = Kind::respond;
  int status = 200;
  Headers headers;
  std::string body;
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
// handler may run for asynchronous work.
using UpgradeHandler = std::function<void(TlsStream& stream, UpgradeRequest request, std::uint64_t connection_id)>;

// An HTTPS server on a loopback port: one thread per connection, keep-alive,
// every request recorded, answered by the handler. Listens from construction
// until stop() or destruction.
class HttpsServer {
 public:
  struct Options {
    std::string bind_address = "127.0.0.1";
    unsigned short port = 0;  // 0: a free port chosen by the system
    bool record_requests = true;
  };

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
  std::size_t open_connections() const;

  // Waits until the server stops or the time passes; true when stopping.
  // Handlers use it to sleep without holding up shutdown.
  bool wait_for_stop(std::chrono::milliseconds timeout);

  void stop();

 private:
  struct Connection;
  void accept_loop();
  void serve_connection(boost::asio::ip::tcp::socket socket, Connection& connection);
  void serve_stream(TlsStream& stream, std::uint64_t connection_id);
  bool answer(TlsStream& stream, const RecordedRequest& request, bool keep_alive);
  void reap_finished_connections();
  void record(const RecordedRequest& request);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  RequestHandler handler_;
  Options options_;
  unsigned short port_ = 0;
  std::atomic<std::uint64_t> connections_accepted_{0};
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  UpgradeHandler upgrade_handler_;
  std::vector<RecordedRequest> requests_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::thread accept_thread_;
};

// The current time as an HTTP date ("Tue, 15 Dec 2026 04:21:31 GMT").
std::string http_date_now();

}  // namespace campaign_desk::sandbox

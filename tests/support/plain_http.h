#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace campaign_desk::testing {

// An answer as a plain-HTTP server sent it before closing the connection.
struct PlainHttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string header(const std::string& name) const;
};

// A TCP connection to 127.0.0.1:port that the test drives byte by byte.
class PlainConnection {
 public:
  explicit PlainConnection(int port);
  ~PlainConnection();
  PlainConnection(const PlainConnection&) = delete;
  PlainConnection& operator=(const PlainConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Everything until the peer closes; nothing when it has not closed within
  // `timeout` (or the connection failed).
  std::optional<std::string> read_until_closed(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

// Sends the raw request on a new connection and reads the answer until the
// server closes; nothing when no whole answer came within `timeout`.
std::optional<PlainHttpAnswer> plain_http_exchange(int port, const std::string& request,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

// GET `target` with the headers a Prometheus scrape sends.
std::optional<PlainHttpAnswer> plain_http_get(int port, const std::string& target);

}  // namespace campaign_desk::testing

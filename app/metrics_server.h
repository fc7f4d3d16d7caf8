#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace campaign_desk::app {

// Where a metrics endpoint listens.
struct ListenAddress {
  std::string host;  // an IP address or a host name; IPv6 without the brackets
  unsigned short port = 0;  // 0: one the system picks

  bool operator==(const ListenAddress&) const = default;
};

inline constexpr const char* kLoopbackHost = "127.0.0.1";

// "HOST:PORT", "[IPV6]:PORT", or ":PORT" and "PORT" for the loopback
// address. Nothing when the text is not one of these.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

// A plain-HTTP endpoint serving one text at GET /metrics (404 for other
// paths, 405 for other methods) on a thread of its own, one connection at a
// time and one request per connection. A client gets `exchange_timeout` to
// send its request and take the answer, and a request over the size limits
// is refused, so no client can hold the endpoint for long.
class MetricsServer {
 public:
  // The text to serve, made afresh for each scrape on the server's thread.
  using Exposition = std::function<std::string()>;

  struct Limits {
    std::chrono::milliseconds exchange_timeout{5000};
    std::size_t header_limit = 8 * 1024;
    std::size_t body_limit = 1024;
  };

  // Listens at once; throws std::runtime_error when it cannot.
  MetricsServer(const ListenAddress& address, Exposition exposition, Limits limits);
  MetricsServer(const ListenAddress& address, Exposition exposition);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // "127.0.0.1:9464", "[::1]:9464": the address actually bound.
  std::string bound_address() const;
  unsigned short port() const;
  bool loopback() const;

  // Ends serving and joins the thread; a scrape under way is cut off.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace campaign_desk::app

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>

#include "app/metrics_access.h"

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

// The endpoint could not listen at the address: a port taken, an address
// this host does not have, a name that does not resolve.
class MetricsListenError : public std::runtime_error {
 public:
  MetricsListenError(std::string address, std::string reason);
  const std::string& address() const { return address_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string address_;
  std::string reason_;
};

// An HTTP endpoint (HTTPS when the access has TLS) serving one text at GET
// /metrics (404 for other paths, 405 for other methods, 401 without the
// login the access asks for) on a thread of its own. Connections are served
// side by side, one request each. Each gets `exchange_timeout` for all of
// it (handshake, request, answer), a request over the size limits is
// refused, and past `max_connections` the oldest connection that has not
// sent its request makes room for a new one: no client, nor a crowd of idle
// ones, holds up a scrape.
class MetricsServer {
 public:
  // The text to serve, made afresh for each scrape on the server's thread.
  using Exposition = std::function<std::string()>;

  struct Limits {
    std::chrono::milliseconds exchange_timeout{5000};
    std::size_t header_limit = 8 * 1024;
    std::size_t body_limit = 1024;
    std::size_t max_connections = 64;
  };

  // Listens at once; throws MetricsListenError when it cannot.
  MetricsServer(const ListenAddress& address, Exposition exposition, Limits limits, MetricsAccess access);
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

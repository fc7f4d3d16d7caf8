#pragma once

#include <chrono>
#include <string>

namespace campaign_desk::app {

struct ProxyProbeResult {
  bool ok = false;
  std::string error;  // why not, with the proxy's user name and password taken out
  long connect_status = 0;  // an HTTP proxy's answer to CONNECT (407: credentials refused); 0 when none
};

// Opens a tunnel through the proxy (HTTP CONNECT, or the SOCKS handshake with
// its credentials) to host:port and closes it again; nothing is sent through.
ProxyProbeResult probe_proxy(const std::string& proxy_url, const std::string& host, int port,
                             std::chrono::seconds timeout);

}  // namespace campaign_desk::app

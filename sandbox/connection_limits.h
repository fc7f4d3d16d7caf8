#pragma once

#include <chrono>
#include <cstddef>

namespace campaign_desk::sandbox {

// How many connections a listener keeps open and how long it waits on them.
//
// The idle deadline must outlast every pause a client makes on a kept-alive
// connection, or the server may close a connection just as the client sends
// on it (and a signed order sent then is lost). The client reuses a
// connection only while it has been idle less than 118 s (libcurl's
// default), its accounts send every few seconds and its campaign queries
// (every 600 s) use fresh connections; 900 s stays clear of all of these.
struct ConnectionLimits {
  // Open at once (each listener); more are closed as soon as accepted. A load
  // test holds about three per account.
  std::size_t max_connections = 4096;
  // The TLS handshake, from accept; the client's own connect time-out.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(30)};
  // For each next request to arrive whole, from the previous answer.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(900)};
};

}  // namespace campaign_desk::sandbox

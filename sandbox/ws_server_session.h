#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sandbox/https_server.h"

namespace campaign_desk::sandbox {

// One accepted WebSocket connection on the server side, on top of the HTTPS
// server's upgrade hook: the connection's thread reads, and send(), ping()
// and close() may be called from any thread (frames are queued and written one
// at a time). Once the connection has ended they do nothing.
class WsServerSession {
 public:
  struct Handlers {
    // After the upgrade, before the first frame is read.
    std::function<void(const std::shared_ptr<WsServerSession>&)> on_open;
    std::function<void(WsServerSession&, const std::string& text)> on_message;
    std::function<void(WsServerSession&)> on_pong;
    // Once, after the connection has ended (not called when the upgrade failed).
    std::function<void(WsServerSession&)> on_close;
  };
  struct Options {
    std::chrono::milliseconds ping_interval{0};  // 0: no pings of our own
    std::chrono::milliseconds close_timeout{std::chrono::seconds(2)};
    std::size_t max_message_bytes = 1 << 20;  // a larger message ends the connection
    // A peer that reads slower than it is sent to is closed (1008) once this
    // much waits to be written, rather than growing the queue without end.
    std::size_t max_queued_bytes = 8 << 20;
  };

  // Accepts the upgrade on the stream and serves the connection until it
  // ends; runs on the calling (connection) thread. Handlers run there too.
  static void serve(TlsStream& stream, UpgradeRequest request, std::uint64_t connection_id, Handlers handlers,
                    Options options);

  ~WsServerSession();
  WsServerSession(const WsServerSession&) = delete;
  WsServerSession& operator=(const WsServerSession&) = delete;

  void send(std::string text);
  void ping();
  void close(std::uint16_t code = 1000, std::string reason = "");

  bool is_open() const;
  std::uint64_t connection_id() const { return connection_id_; }
  const std::string& target() const { return target_; }  // the upgrade request's path and query

 private:
  class Impl;
  WsServerSession(std::uint64_t connection_id, std::string target);
  void detach();  // the connection has ended: later calls do nothing

  const std::uint64_t connection_id_;
  const std::string target_;
  mutable std::mutex mutex_;
  Impl* impl_ = nullptr;  // lives on the connection's thread while it serves
};

}  // namespace campaign_desk::sandbox

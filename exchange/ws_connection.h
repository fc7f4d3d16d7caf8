#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace campaign_desk {

// What a WebSocket connection reports. Every handler runs on the thread that
// called WsConnection::run(); none may block for long, since no frame is read
// (and no ping answered) while one runs.
struct WsHandlers {
  std::function<void()> on_open;
  std::function<void(const std::string& text)> on_message;
  std::function<void(const std::string& error)> on_error;
  // Called exactly once, when the connection has ended, whether it ever opened
  // or not. Code and reason are those of the peer's close frame; absent when
  // none arrived.
  std::function<void(std::optional<int> code, std::optional<std::string> reason)> on_close;
};

struct WsOptions {
  std::chrono::milliseconds open_timeout{std::chrono::seconds(30)};  // resolve, connect, TLS and upgrade together
  std::chrono::milliseconds close_timeout{std::chrono::seconds(2)};  // then the socket is dropped without the handshake
  std::chrono::milliseconds send_timeout{std::chrono::seconds(10)};  // a sender's wait for its frame to be written
};

// One client WebSocket connection over TLS ("wss://host[:port]/path"). The
// server's certificate is verified against the system's CAs plus an optional
// extra CA file (the process's shared TrustStore), with its host name checked
// and SNI sent; nothing turns that off. Sends no pings of its own, answers the server's pings (a read is always
// pending while open), and never reconnects.
//
// run() does all the network work on the calling thread, from connecting to
// the end of the connection. is_open(), send() and close() may be called from
// any thread at any time; writes are queued and go out one frame at a time.
class WsConnection {
 public:
  // Throws std::invalid_argument for a URL that is not "wss://host[:port]/path".
  WsConnection(const std::string& url, std::string extra_ca_file, WsHandlers handlers, WsOptions options = {});
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Connects and serves the connection until it ends; then calls on_close and
  // returns. Call once.
  void run();

  // Upgraded, not closed and no close requested.
  bool is_open() const;

  // Queues one text frame. From another thread it waits until the frame is
  // written and throws RequestError when it cannot be (not open, closed
  // meanwhile) or RequestTimeout after send_timeout. From a handler (the
  // connection's own thread) it only queues.
  void send(const std::string& text);

  // Starts the closing handshake (or abandons the opening) without waiting;
  // the socket is dropped when the peer does not answer within close_timeout.
  void close();

  // Waits until run() has returned (or was never going to do more); true
  // when it has.
  bool wait_finished(std::chrono::milliseconds timeout) const;

  // Whether the caller is running inside one of this connection's handlers.
  bool on_own_thread() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace campaign_desk

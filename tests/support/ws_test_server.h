#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/exchange_settings.h"
#include "sandbox/ws_server_session.h"
#include "tests/support/local_https_server.h"

namespace campaign_desk::testing {

// A scripted WebSocket server over TLS on a loopback port, with a CA made for
// the test: accepts upgrades on any path, records every text frame received
// per path, and lets the test push frames, ping, close, and hold back the
// upgrade or the reading of frames. REST requests get 404.
class WsTestServer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWait{10};

  // `ping_interval`: how often the server pings each connection (0: only
  // when told to); `max_queued_bytes`: the sessions' limit of unsent bytes.
  explicit WsTestServer(std::chrono::milliseconds ping_interval = {},
                        std::size_t max_queued_bytes = sandbox::WsServerSession::Options{}.max_queued_bytes);
  ~WsTestServer();  // stop()

  // Lets everything held go and stops the server: open connections are cut
  // without a closing handshake.
  void stop();

  ExchangeSettings settings() const { return local_.settings(); }  // perps origin here, CA trusted
  const std::string& ca_file() const { return local_.ca_file(); }
  std::string ws_url(const std::string& path) const;  // "wss://127.0.0.1:<port>" + path

  // While held, upgrades wait before being accepted (the client's socket
  // stays opening). Same for the reading of text frames: a frame that
  // arrives while held is recorded, and then nothing more is read (no close
  // or ping is answered either) until released.
  void hold_upgrades(bool hold);
  void hold_reading(bool hold);
  // Until that many upgrade requests have arrived (held or not).
  bool wait_for_upgrade_requests(std::size_t count);

  std::vector<std::string> messages(const std::string& path) const;
  bool wait_for_messages(const std::string& path, std::size_t count);

  // Sessions accepted so far on the path, and those of them that have ended.
  std::size_t sessions_opened(const std::string& path) const;
  std::size_t sessions_ended(const std::string& path) const;
  bool wait_for_sessions_opened(const std::string& path, std::size_t count);
  bool wait_for_sessions_ended(const std::string& path, std::size_t count);

  // To the latest session of the path.
  void push(const std::string& path, const std::string& text);
  void ping(const std::string& path);
  void close(const std::string& path, std::uint16_t code, const std::string& reason);

  std::size_t pongs() const;
  bool wait_for_pongs(std::size_t count);

 private:
  template <typename Predicate>
  bool wait(Predicate predicate);
  std::shared_ptr<sandbox::WsServerSession> latest(const std::string& path) const;
  void wait_while_held(std::unique_lock<std::mutex>& lock, const bool& held);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool upgrades_held_ = false;
  bool reading_held_ = false;
  bool stopping_ = false;
  std::size_t upgrade_requests_ = 0;
  std::map<std::string, std::vector<std::string>> messages_;
  std::map<std::string, std::vector<std::shared_ptr<sandbox::WsServerSession>>> sessions_;
  std::map<std::string, std::size_t> ended_;
  std::size_t pongs_ = 0;
  LocalHttpsServer local_;  // last: stopped first
};

}  // namespace campaign_desk::testing

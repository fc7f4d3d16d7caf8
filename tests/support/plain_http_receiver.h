#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace campaign_desk::testing {

// A loopback plain-HTTP server that records each request's body and answers
// 200, one connection at a time: a webhook receiver for tests.
class PlainHttpReceiver {
 public:
  PlainHttpReceiver() : PlainHttpReceiver(0) {}
  // On a given port (0: any free one), e.g. one a receiver that went down held.
  explicit PlainHttpReceiver(int port);
  ~PlainHttpReceiver();
  PlainHttpReceiver(const PlainHttpReceiver&) = delete;
  PlainHttpReceiver& operator=(const PlainHttpReceiver&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port><path>"
  std::vector<std::string> bodies() const;

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

}  // namespace campaign_desk::testing

#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/metrics_server.h"

namespace campaign_desk::app {

// A metrics endpoint that keeps trying to listen. When its address cannot be
// had at the start (another program holds the port, the address is not up
// yet), the user log says so in one line and the endpoint tries again every
// `retry_every` on a thread of its own until it listens: the quoting never
// waits on it, and a service manager never sees the run end over it.
class RetryingMetricsServer {
 public:
  // Makes the server; throws MetricsListenError when it cannot listen.
  using Start = std::function<std::unique_ptr<MetricsServer>()>;
  using Notice = std::function<void(const std::string&)>;

  // Tries once before it returns.
  RetryingMetricsServer(Start start, std::chrono::milliseconds retry_every, Notice notice);
  ~RetryingMetricsServer();
  RetryingMetricsServer(const RetryingMetricsServer&) = delete;
  RetryingMetricsServer& operator=(const RetryingMetricsServer&) = delete;

  // The port it listens on; nothing while it does not.
  std::optional<unsigned short> port() const;

  // Ends the retries and the serving.
  void stop();

 private:
  bool try_start(bool first);
  void retry_until_started();

  const Start start_;
  const std::chrono::milliseconds retry_every_;
  const Notice notice_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unique_ptr<MetricsServer> server_;
  std::thread retries_;
};

}  // namespace campaign_desk::app

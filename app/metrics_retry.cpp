/*
 * Starts a metrics server on the caller's thread and, when its address cannot be had, tries again
 * on a second thread until it listens or is stopped. The mutex guards the server pointer and the
 * stop flag, which both threads use.
 */
#include "app/metrics_retry.h"

#include <fmt/format.h>

#include "common/diag_log.h"

namespace campaign_desk::app {

RetryingMetricsServer::RetryingMetricsServer(Start start, std::chrono::milliseconds retry_every, Notice notice)
    : start_(std::move(start)), retry_every_(retry_every), notice_(std::move(notice)) {
  if (!try_start(true)) retries_ = std::thread([this] { retry_until_started(); });
}

RetryingMetricsServer::~RetryingMetricsServer() { stop(); }

bool RetryingMetricsServer::try_start(bool first) {
  try {
    auto server = start_();
    // Read before the server is moved away.
    const std::string address = server->bound_address();
    {
      std::lock_guard lock(mutex_);
      server_ = std::move(server);
    }
    if (!first) notice_(fmt::format("✅ 指标端点已在 {} 监听", address));
    return true;
  } catch (const MetricsListenError& error) {
    // Rounds down: 500 ms gives 0, which the notice shows as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry_every_).count();
    if (first) {
      diag::logger("metrics")->warn("cannot listen on {}: {}; trying again every {} ms", error.address(),
                                    error.reason(), retry_every_.count());
      notice_(fmt::format("⚠️ 指标端点无法监听 {}：{}；每 {} 秒重试一次，报价照常进行", error.address(),
                          error.reason(), std::max<long long>(seconds, 1)));
    } else {
      diag::logger("metrics")->debug("still cannot listen on {}: {}", error.address(), error.reason());
    }
    return false;
  }
}

void RetryingMetricsServer::retry_until_started() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The flag is tested under the lock, so a stop() that comes before the wait is not missed.
      if (wake_.wait_for(lock, retry_every_, [this] { return stopping_; })) return;
    }
    if (try_start(false)) return;
  }
}

std::optional<unsigned short> RetryingMetricsServer::port() const {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return server_->port();
}

void RetryingMetricsServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, as when the notice calls stop() on the retry thread.
  if (retries_.joinable() && retries_.get_id() != std::this_thread::get_id()) retries_.join();
  // Moved out under the lock but stopped outside it, so port() does not wait for the shutdown.
  std::unique_ptr<MetricsServer> server;
  {
    std::lock_guard lock(mutex_);
    server = std::move(server_);
  }
  if (server) server->stop();
}

}  // namespace campaign_desk::app

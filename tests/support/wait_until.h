#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace campaign_desk::testing {

// Polls the condition every 50 ms of real time until it holds or the time
// runs out (integration tests only: unit tests run in virtual time).
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace campaign_desk::testing

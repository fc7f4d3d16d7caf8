#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "sandbox/sandbox_settings.h"

namespace campaign_desk::sandbox {

// What happened to the requests of one source address or one wallet.
struct RateLimitCounts {
  std::uint64_t accepted = 0;
  std::uint64_t refused_per_ip = 0;      // the source address had used up its requests of the second
  std::uint64_t refused_per_wallet = 0;  // the wallet had used up its credits
  std::uint64_t refused() const { return refused_per_ip + refused_per_wallet; }
};

// The account stream upgrades of one source address.
struct StreamLimitCounts {
  std::size_t open = 0;  // accepted and not yet closed
  std::uint64_t accepted = 0;
  std::uint64_t refused = 0;
};

// The limits in force and what they did since the start (or the last reset).
struct RateLimitReport {
  RateLimits limits;
  std::map<std::string, RateLimitCounts> sources;    // by source address ("127.0.0.2")
  std::map<std::string, RateLimitCounts> wallets;    // by wallet address, lowercase
  std::map<std::string, StreamLimitCounts> streams;  // by source address
};

enum class RateLimit {
  none,                // accepted
  per_ip,              // requests a second of the source address
  per_wallet,          // the wallet's credits
  ws_open,             // stream connections open at once from the source address
  ws_new_per_minute,   // new stream connections a minute from the source address
};

struct RateDecision {
  RateLimit refused_by = RateLimit::none;
  // When refused: whole seconds until the same request would be accepted
  // (rounded up, at least 1); the Retry-After value.
  std::chrono::seconds retry_after{0};
  bool accepted() const { return refused_by == RateLimit::none; }
};

// The exchange's request limits: a sliding one-second window per source
// address, a credit bucket per wallet, and caps on the account streams per
// source address. One limiter serves every origin of the exchange, so a
// source address has one budget for all of them. A refused request takes
// nothing from any limit. Thread-safe.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // Throws std::invalid_argument for limits that could never accept (a
  // request costing more credits than the bucket holds, say).
  explicit RateLimiter(RateLimits limits, Now now = Clock::now);

  const RateLimits& limits() const { return limits_; }

  // A REST request from `source`; `wallet` is the signed-in caller's address
  // (any letter case), empty when the request has no valid token.
  RateDecision admit_request(const std::string& source, const std::string& wallet);

  // An account stream upgrade from `source`. An accepted one is open until
  // stream_closed() is called for it.
  RateDecision admit_stream(const std::string& source);
  void stream_closed(const std::string& source);

  RateLimitReport report() const;
  // Clears the counts; the windows, the credits and the open streams stay as
  // they are, so a reset lets no extra request through.
  void reset_counts();

 private:
  struct SourceState {
    std::deque<Clock::time_point> accepted_times;         // in the last second, oldest first
    std::deque<Clock::time_point> stream_upgrade_times;   // in the last minute, oldest first
    std::size_t open_streams = 0;
  };
  struct WalletState {
    double credits = 0;
    Clock::time_point refilled_at;
  };

  WalletState& wallet_state(const std::string& wallet, Clock::time_point now);

  const RateLimits limits_;
  const Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, SourceState> sources_;
  std::map<std::string, WalletState> wallets_;
  RateLimitReport counts_;  // its `limits` unused
};

// The refusal's "message": "Too Many Requests: " and which limit.
std::string refusal_message(const RateDecision& decision, const RateLimits& limits);

}  // namespace campaign_desk::sandbox

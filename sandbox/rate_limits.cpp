/*
 * Decides whether a REST request or a stream upgrade may go ahead and, if not, how long the caller
 * should wait. A request is measured against its source's sliding window and its wallet's credit
 * bucket, and is charged to both only once both have agreed. A stream upgrade is measured against
 * the streams now open and those accepted in the last minute. One mutex guards the windows,
 * buckets and counts, and the counts are kept apart from the limiting state, so clearing them
 * changes no decision.
 */
#include "sandbox/rate_limits.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

namespace campaign_desk::sandbox {
namespace {

constexpr auto kRequestWindow = std::chrono::seconds(1);
constexpr auto kStreamWindow = std::chrono::minutes(1);

// Makes differently cased spellings of one wallet share a bucket. The unsigned char parameter
// matters, as std::tolower is undefined for negative values.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Rounds up so that a caller who waits this long is not early: 1.2 s gives 2, and 0.1 s gives 1.
std::chrono::seconds whole_seconds_up(RateLimiter::Clock::duration wait) {
  return std::max(std::chrono::ceil<std::chrono::seconds>(wait), std::chrono::seconds(1));
}

// Forgets the times that have left a window ending now: one at `t` counts
// while now - t < window.
void drop_older(std::deque<RateLimiter::Clock::time_point>& times, RateLimiter::Clock::time_point now,
                RateLimiter::Clock::duration window) {
  while (!times.empty() && now - times.front() >= window) times.pop_front();
}

// Limits that are switched off are not checked at all.
void check(const RateLimits& limits) {
  if (!limits.enabled) return;
  if (limits.requests_per_ip_per_second < 1) throw std::invalid_argument("requests per IP a second must be at least 1");
  // The comparisons are written negated so that NaN fails them too. A cap below the price of one
  // request would refuse every request of a wallet for good.
  if (!(limits.credits_per_request > 0) || !(limits.wallet_credit_cap >= limits.credits_per_request))
    throw std::invalid_argument("a request's credits must be more than 0 and at most the wallet's credit cap");
  if (!(limits.credit_refill_per_second > 0)) throw std::invalid_argument("the credit refill must be more than 0");
  if (limits.ws_connections_per_ip < 1 || limits.new_ws_connections_per_minute < 1)
    throw std::invalid_argument("stream connection limits must be at least 1");
}

}  // namespace

RateLimiter::RateLimiter(RateLimits limits, Now now) : limits_(limits), now_(std::move(now)) { check(limits_); }

// Call with mutex_ held. Credits are topped up only when a wallet is looked up: at 10 a second,
// half a second adds 5, up to the cap. A new wallet starts full. The reference stays valid while
// other wallets are added, as map nodes do not move.
RateLimiter::WalletState& RateLimiter::wallet_state(const std::string& wallet, Clock::time_point now) {
  auto [it, added] = wallets_.try_emplace(wallet);
  WalletState& state = it->second;
  if (added) {
    state.credits = limits_.wallet_credit_cap;
  } else {
    const double elapsed = std::chrono::duration<double>(now - state.refilled_at).count();
    state.credits = std::min(limits_.wallet_credit_cap, state.credits + elapsed * limits_.credit_refill_per_second);
  }
  state.refilled_at = now;
  return state;
}

RateDecision RateLimiter::admit_request(const std::string& source, const std::string& wallet) {
  const std::string wallet_key = lowercase(wallet);
  std::lock_guard lock(mutex_);
  RateLimitCounts& source_counts = counts_.sources[source];
  RateLimitCounts* wallet_counts = wallet_key.empty() ? nullptr : &counts_.wallets[wallet_key];
  // With the limits off, requests are still counted but leave no trace in the windows or buckets.
  if (!limits_.enabled) {
    ++source_counts.accepted;
    if (wallet_counts) ++wallet_counts->accepted;
    return {};
  }

  // Read under the lock, so times are appended in order and the front of the deque is the oldest.
  const Clock::time_point now = now_();
  auto& accepted_times = sources_[source].accepted_times;
  drop_older(accepted_times, now, kRequestWindow);
  const auto ip_allowed = static_cast<std::size_t>(limits_.requests_per_ip_per_second);
  const bool ip_full = accepted_times.size() >= ip_allowed;
  // The wait lasts until the oldest accepted request leaves the window: accepted at 10.0 s and
  // asked at 10.3 s, that is 0.7 s. front() is valid because the limit is at least 1, so a full
  // window is not empty.
  const Clock::duration ip_wait = ip_full ? accepted_times.front() + kRequestWindow - now : Clock::duration::zero();

  WalletState* bucket = wallet_key.empty() ? nullptr : &wallet_state(wallet_key, now);
  // A whole request's worth refilled counts as whole, whatever the rounding of its time.
  constexpr double kCreditSlack = 1e-9;
  const bool wallet_short = bucket && bucket->credits + kCreditSlack < limits_.credits_per_request;
  Clock::duration wallet_wait = Clock::duration::zero();
  // Missing credits divided by the refill rate: 5 needed, 2 held and 2 a second give 1.5 s. The
  // ceil keeps a fraction of a clock tick from shortening the wait.
  if (wallet_short)
    wallet_wait = std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(
        (limits_.credits_per_request - bucket->credits) / limits_.credit_refill_per_second));

  if (!ip_full && !wallet_short) {
    accepted_times.push_back(now);
    if (bucket) bucket->credits -= limits_.credits_per_request;
    ++source_counts.accepted;
    if (wallet_counts) ++wallet_counts->accepted;
    return {};
  }
  RateDecision decision;
  // When both limits refuse, the source's limit is the one named and counted, but the wait is the
  // longer of the two: 0.7 s and 1.5 s give a retry after 2 s.
  decision.refused_by = ip_full ? RateLimit::per_ip : RateLimit::per_wallet;
  decision.retry_after = whole_seconds_up(std::max(ip_wait, wallet_wait));  // both must allow it
  for (RateLimitCounts* counts : {&source_counts, wallet_counts}) {
    if (!counts) continue;
    ++(ip_full ? counts->refused_per_ip : counts->refused_per_wallet);
  }
  return decision;
}

// The cap on open streams is tested before the minute's window, and a refused upgrade is not added
// to that window, so retrying does not prolong the wait.
RateDecision RateLimiter::admit_stream(const std::string& source) {
  std::lock_guard lock(mutex_);
  StreamLimitCounts& counts = counts_.streams[source];
  SourceState& state = sources_[source];
  RateDecision decision;
  if (limits_.enabled) {
    const Clock::time_point now = now_();
    drop_older(state.stream_upgrade_times, now, kStreamWindow);
    if (state.open_streams >= static_cast<std::size_t>(limits_.ws_connections_per_ip)) {
      decision.refused_by = RateLimit::ws_open;
      decision.retry_after = std::chrono::seconds(1);  // no telling when one closes
    } else if (state.stream_upgrade_times.size() >= static_cast<std::size_t>(limits_.new_ws_connections_per_minute)) {
      decision.refused_by = RateLimit::ws_new_per_minute;
      decision.retry_after = whole_seconds_up(state.stream_upgrade_times.front() + kStreamWindow - now);
    } else {
      state.stream_upgrade_times.push_back(now);
    }
  }
  if (!decision.accepted()) {
    ++counts.refused;
    return decision;
  }
  // Counted even with the limits off, so that each accepted stream has a slot for stream_closed to
  // give back.
  ++state.open_streams;
  ++counts.accepted;
  return decision;
}

// Frees the open slot but leaves the upgrade time in its window, so quick reconnects still use up
// the minute's allowance. The test for 0 keeps the unsigned count from wrapping.
void RateLimiter::stream_closed(const std::string& source) {
  std::lock_guard lock(mutex_);
  const auto it = sources_.find(source);
  if (it != sources_.end() && it->second.open_streams > 0) --it->second.open_streams;
}

RateLimitReport RateLimiter::report() const {
  std::lock_guard lock(mutex_);
  RateLimitReport report = counts_;
  report.limits = limits_;
  // Open streams are filled in from the live state, as counts_ does not track them. A source with
  // open streams therefore appears even right after a reset.
  for (const auto& [source, state] : sources_)
    if (state.open_streams > 0) report.streams[source].open = state.open_streams;
  return report;
}

void RateLimiter::reset_counts() {
  std::lock_guard lock(mutex_);
  counts_ = RateLimitReport{};
}

std::string refusal_message(const RateDecision& decision, const RateLimits& limits) {
  switch (decision.refused_by) {
    case RateLimit::none: break;
    case RateLimit::per_ip:
      return fmt::format("Too Many Requests: per IP limit, more than {} requests a second from this address",
                         limits.requests_per_ip_per_second);
    case RateLimit::per_wallet:
      return fmt::format(
          "Too Many Requests: per wallet limit, this wallet's request credits are used up ({} a request, {} "
          "refilled a second, {} at most)",
          limits.credits_per_request, limits.credit_refill_per_second, limits.wallet_credit_cap);
    case RateLimit::ws_open:
      return fmt::format("Too Many Requests: per IP limit, {} stream connections are open from this address",
                         limits.ws_connections_per_ip);
    case RateLimit::ws_new_per_minute:
      return fmt::format("Too Many Requests: per IP limit, more than {} new stream connections a minute from this address",
                         limits.new_ws_connections_per_minute);
  }
  return "Too Many Requests";
}

}  // namespace campaign_desk::sandbox

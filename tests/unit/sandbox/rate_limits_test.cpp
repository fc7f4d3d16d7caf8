/*
 * Drives RateLimiter through a clock set by hand, so that windows and credits can be checked at
 * exact instants without waiting. A table of scenarios holds timed steps, and one loop plays each
 * scenario on a fresh limiter, comparing which limit refused a call and how long the caller is
 * told to wait. Further tests call the limiter directly to check a sustained rate, the report and
 * the reset of its counts, and the limits its constructor rejects. A request is charged to its
 * address's sliding window and, when it names a wallet, to that wallet's credits too; a refusal
 * charges neither.
 */
#include "sandbox/rate_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace campaign_desk::sandbox {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIpA = "127.0.0.2";
constexpr const char* kIpB = "127.0.0.3";
constexpr const char* kWallet = "0xAbC0000000000000000000000000000000000001";

// A limiter whose time moves only when the test says.
class LimiterAtTime {
 public:
  // The lambda captures this, so the limiter reads now_ of this very object at each call of the
  // clock; a copy of the object would bring along a clock tied to the original.
  explicit LimiterAtTime(RateLimits limits = {}) : limiter_(limits, [this] { return now_; }) {}
  void at(double seconds) {
    // Seconds count from start_, not from the previous call. Rounding to the nearest clock tick
    // matters at exact limits: 0.045 has no exact binary form, and cutting it off could land one
    // tick short, before the 45th credit is back.
    now_ = start_ + std::chrono::round<RateLimiter::Clock::duration>(std::chrono::duration<double>(seconds));
  }
  RateLimiter& operator*() { return limiter_; }
  RateLimiter* operator->() { return &limiter_; }

 private:
  const RateLimiter::Clock::time_point start_ = RateLimiter::Clock::time_point(1000h);
  // Declared after start_ and before limiter_, because members are initialised in this order: now_
  // copies start_, and the limiter's clock must find now_ set from the beginning.
  RateLimiter::Clock::time_point now_ = start_;
  RateLimiter limiter_;
};

enum class Call { request, stream_open, stream_close };

// `times` calls at one moment, each with the same expected outcome.
struct Step {
  double at_seconds;
  Call call;
  std::string source;
  std::string wallet;  // "": no valid token
  int times;
  // Not looked at for stream_close, whose steps only change the limiter's state.
  RateLimit expected;
  // Compared for accepted calls too, so the default of 0 also demands that an accepted call
  // reports no wait.
  int retry_after = 0;  // seconds, when refused
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  RateLimits limits = {};
};

TEST(RateLimiter, AcceptsAndRefusesAsTheDocumentedLimitsSay) {
  using enum RateLimit;
  // The same address as kWallet in lower case. Ten calls under each spelling must use up one
  // shared burst of 20.
  const std::string lowercase_wallet = "0xabc0000000000000000000000000000000000001";
  RateLimits disabled;
  disabled.enabled = false;
  // Waits are whole seconds rounded up: at 0.999 s one millisecond is left and the answer is 1. An
  // entry leaves its window at exactly the window's length, so calls made at 0.0 no longer count
  // at 1.0. For streams, 30 openings fill the minute by 21.0; the oldest, from 0.0, leaves at
  // 60.0, hence 39. At 60.0 those five are gone and five more fit, after which the oldest is from
  // 10.0 and the wait is 10. Closing a stream frees an open place but not its share of the minute.
  const std::vector<Scenario> scenarios = {
      {"50 in a second from one address, the 51st refused",
       {{0.0, Call::request, kIpA, "", 50, none}, {0.0, Call::request, kIpA, "", 1, per_ip, 1}}},
      {"the window slides: requests leave it one second after they were accepted",
       {{0.0, Call::request, kIpA, "", 25, none},
        {0.5, Call::request, kIpA, "", 25, none},
        {0.999, Call::request, kIpA, "", 1, per_ip, 1},
        {1.0, Call::request, kIpA, "", 25, none},
        {1.0, Call::request, kIpA, "", 1, per_ip, 1},
        {1.5, Call::request, kIpA, "", 25, none}}},
      {"refused requests use up nothing of the window",
       {{0.0, Call::request, kIpA, "", 49, none},
        {0.9, Call::request, kIpA, "", 1, none},
        {0.9, Call::request, kIpA, "", 30, per_ip, 1},
        {1.0, Call::request, kIpA, "", 49, none},
        {1.0, Call::request, kIpA, "", 1, per_ip, 1}}},
      {"addresses are counted apart",
       {{0.0, Call::request, kIpA, "", 50, none},
        {0.0, Call::request, kIpB, "", 50, none},
        {0.0, Call::request, kIpA, "", 1, per_ip, 1},
        {0.0, Call::request, kIpB, "", 1, per_ip, 1}}},
      {"a wallet's burst is 20 whatever the addresses, then 45 credits come back in 45 ms",
       {{0.0, Call::request, kIpA, kWallet, 10, none},
        {0.0, Call::request, kIpB, lowercase_wallet, 10, none},
        {0.0, Call::request, kIpB, kWallet, 1, per_wallet, 1},
        {0.044, Call::request, kIpA, kWallet, 1, per_wallet, 1},
        {0.045, Call::request, kIpA, kWallet, 1, none},
        {0.045, Call::request, kIpA, kWallet, 1, per_wallet, 1},
        {1.0, Call::request, kIpA, kWallet, 20, none},  // full again, no more than full
        {1.0, Call::request, kIpA, kWallet, 1, per_wallet, 1}}},
      {"wallets are counted apart",
       {{0.0, Call::request, kIpA, kWallet, 20, none},
        {0.0, Call::request, kIpB, "0x0000000000000000000000000000000000000002", 20, none},
        {0.0, Call::request, kIpA, kWallet, 1, per_wallet, 1}}},
      {"a refusal by one limit takes nothing from the other",
       {{0.0, Call::request, kIpA, "", 50, none},
        {0.0, Call::request, kIpA, kWallet, 5, per_ip, 1},
        {0.0, Call::request, kIpB, kWallet, 20, none},  // no credits went on the refusals
        {0.0, Call::request, kIpB, kWallet, 1, per_wallet, 1},
        {0.0, Call::request, kIpB, "", 30, none},  // nor on this address's window
        {0.0, Call::request, kIpB, "", 1, per_ip, 1}}},
      {"stream upgrades: 30 a minute, Retry-After until the oldest leaves the minute",
       {{0.0, Call::stream_open, kIpA, "", 5, none},
        {0.0, Call::stream_close, kIpA, "", 5, none},
        {10.0, Call::stream_open, kIpA, "", 5, none},
        {10.0, Call::stream_close, kIpA, "", 5, none},
        {20.0, Call::stream_open, kIpA, "", 10, none},
        {20.0, Call::stream_close, kIpA, "", 10, none},
        {21.0, Call::stream_open, kIpA, "", 10, none},
        {21.0, Call::stream_close, kIpA, "", 10, none},
        {21.0, Call::stream_open, kIpA, "", 1, ws_new_per_minute, 39},
        {21.0, Call::stream_open, kIpB, "", 1, none},
        {59.5, Call::stream_open, kIpA, "", 1, ws_new_per_minute, 1},
        {60.0, Call::stream_open, kIpA, "", 5, none},
        {60.0, Call::stream_open, kIpA, "", 1, ws_new_per_minute, 10}}},
      {"stream connections: 10 open at once from an address",
       {{0.0, Call::stream_open, kIpA, "", 10, none},
        {0.0, Call::stream_open, kIpA, "", 1, ws_open, 1},
        {0.0, Call::stream_open, kIpB, "", 1, none},
        {1.0, Call::stream_close, kIpA, "", 1, none},
        {1.0, Call::stream_open, kIpA, "", 1, none},
        {1.0, Call::stream_open, kIpA, "", 1, ws_open, 1}}},
      {"disabled: nothing is refused",
       {{0.0, Call::request, kIpA, kWallet, 1000, none}, {0.0, Call::stream_open, kIpA, "", 100, none}},
       disabled},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // Built anew for each scenario, so no window, credit or open stream carries over into the
    // next.
    LimiterAtTime limiter(scenario.limits);
    for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
      const Step& step = scenario.steps[index];
      SCOPED_TRACE("step " + std::to_string(index + 1));
      limiter.at(step.at_seconds);
      for (int i = 0; i < step.times; ++i) {
        if (step.call == Call::stream_close) {
          limiter->stream_closed(step.source);
          continue;
        }
        // Only the address goes into a stream opening; the step's wallet is not passed on.
        const RateDecision decision = step.call == Call::request ? limiter->admit_request(step.source, step.wallet)
                                                                 : limiter->admit_stream(step.source);
        // Asserted, since one wrong outcome changes the state that later calls depend on; a wrong
        // wait alone leaves that state as it was, so the next line lets the run go on.
        ASSERT_EQ(decision.refused_by, step.expected) << "call " << i + 1;
        EXPECT_EQ(decision.retry_after.count(), step.retry_after) << "call " << i + 1;
      }
    }
  }
}

TEST(RateLimiter, AWalletSustainsAbout22ASecond) {
  // 25 a second for 10 s (the last at 9.96 s): the burst of 20 and 1000
  // credits a second refilled pay for (900 + 9960) / 45 = 241 of the 250.
  LimiterAtTime limiter;
  int accepted = 0;
  // Each accepted call costs 45 credits and each gap of 40 ms brings back 40, so from 900 the
  // bucket sinks by 5 a call until it runs short. It does not reach its cap again after the first
  // call, so no refill is lost and the sum above holds.
  for (int i = 0; i < 250; ++i) {
    limiter.at(i * 0.04);
    if (limiter->admit_request(kIpA + std::to_string(i % 10), kWallet).accepted()) ++accepted;
  }
  EXPECT_EQ(accepted, 241);
}

TEST(RateLimiter, ReportsCountsPerAddressAndWalletAndResetsOnlyTheCounts) {
  LimiterAtTime limiter;
  // Time stands still in this test, so these 50 keep the window of kIpA full to the end. They name
  // no wallet and must leave no wallet entry in the report.
  for (int i = 0; i < 50; ++i) limiter->admit_request(kIpA, "");
  // Refused by the address window, yet counted under both the address and the wallet.
  limiter->admit_request(kIpA, kWallet);  // per IP
  // The refusal before cost the wallet nothing, so all 20 pass and spend its 900 credits at 45
  // each.
  for (int i = 0; i < 20; ++i) limiter->admit_request(kIpB, kWallet);
  limiter->admit_request(kIpB, kWallet);  // per wallet
  limiter->admit_stream(kIpB);
  limiter->admit_stream(kIpB);
  limiter->stream_closed(kIpB);

  RateLimitReport report = limiter->report();
  EXPECT_EQ(report.limits.requests_per_ip_per_second, 50);
  // Sizes are checked before the lookups, as looking up an absent key with [] adds it to a
  // standard map.
  ASSERT_EQ(report.sources.size(), 2u);
  EXPECT_EQ(report.sources[kIpA].accepted, 50u);
  EXPECT_EQ(report.sources[kIpA].refused_per_ip, 1u);
  EXPECT_EQ(report.sources[kIpA].refused_per_wallet, 0u);
  EXPECT_EQ(report.sources[kIpB].accepted, 20u);
  EXPECT_EQ(report.sources[kIpB].refused_per_wallet, 1u);
  ASSERT_EQ(report.wallets.size(), 1u);
  const RateLimitCounts& wallet = report.wallets.begin()->second;
  // The calls used the mixed-case spelling; the report keys the wallet in lower case.
  EXPECT_EQ(report.wallets.begin()->first, "0xabc0000000000000000000000000000000000001");
  EXPECT_EQ(wallet.accepted, 20u);
  EXPECT_EQ(wallet.refused_per_ip, 1u);
  EXPECT_EQ(wallet.refused_per_wallet, 1u);
  EXPECT_EQ(wallet.refused(), 2u);
  EXPECT_EQ(report.streams[kIpB].accepted, 2u);
  EXPECT_EQ(report.streams[kIpB].open, 1u);

  limiter->reset_counts();
  report = limiter->report();
  EXPECT_TRUE(report.sources.empty());
  EXPECT_TRUE(report.wallets.empty());
  EXPECT_EQ(report.streams[kIpB].open, 1u);  // still open
  EXPECT_EQ(report.streams[kIpB].accepted, 0u);
  // The window and the credits are as they were: a reset lets nothing more through.
  EXPECT_EQ(limiter->admit_request(kIpA, "").refused_by, RateLimit::per_ip);
  // An address not seen before has an empty window, so only the wallet's spent credits can refuse
  // this.
  EXPECT_EQ(limiter->admit_request("127.0.0.9", kWallet).refused_by, RateLimit::per_wallet);
}

TEST(RateLimiter, RefusesLimitsThatCouldNeverAccept) {
  RateLimits costly;
  costly.credits_per_request = 1000;  // more than the bucket holds
  EXPECT_THROW(RateLimiter{costly}, std::invalid_argument);
  RateLimits none_a_second;
  // A window that admits zero requests would refuse every one, so the constructor throws. With
  // enabled set to false the same zero is accepted, as the limit is then not applied.
  none_a_second.requests_per_ip_per_second = 0;
  EXPECT_THROW(RateLimiter{none_a_second}, std::invalid_argument);
  none_a_second.enabled = false;
  EXPECT_NO_THROW(RateLimiter{none_a_second});
}

}  // namespace
}  // namespace campaign_desk::sandbox

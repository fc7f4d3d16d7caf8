// The renewal scheduler in virtual time: signers and scheduler share a clock
// whose sleeps wait for the test, against a loopback exchange whose tokens
// lapse a set time after their login. The scheduler's sleep tells when it
// means to look again; the session's user log tells what each renewal did.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/session_renewal.h"
#include "engine/event_text.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/crypto/base64.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/signer_with_token.h"
#include "tests/support/stepped_clock.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using sandbox::RecordedRequest;
using sandbox::Reply;

std::string jwt_of(const Json& payload) {
  return crypto::base64url_encode(std::string_view(R"({"alg":"EdDSA","typ":"JWT"})")) + "." +
         crypto::base64url_encode(dump_compact(payload)) + ".c2ln";
}

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string local_text(std::chrono::system_clock::time_point when) {
  const std::time_t time = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  localtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Signs in any request key; each token is a JWT that lapses `token_seconds`
// after its login on the test's clock.
class LapsingTokens {
 public:
  explicit LapsingTokens(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

  Reply handle(const RecordedRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/v1/offchain/prepare-signin") {
      if (refuse_sign_in) return Reply::json(503, R"({"success":false,"message":"sign-in paused"})");
      return Reply::json(200, dump_compact(Json{{"success", true}, {"signedData", jwt_of({{"message", "Sign in"}})}}));
    }
    if (path == "/v1/offchain/login") {
      const auto login = ++logins;
      const auto exp = static_cast<std::int64_t>(clock_->wall_time()) + token_seconds.load();
      return Reply::json(200, dump_compact(Json{{"token", jwt_of({{"exp", exp}, {"n", login}})}}));
    }
    return Reply::json(404, "{}");
  }

  std::atomic<bool> refuse_sign_in{false};
  std::atomic<std::int64_t> token_seconds{50};
  std::atomic<int> logins{0};

 private:
  const std::shared_ptr<Clock> clock_;
};

// A session's user log, with a wait for the next lines.
class SessionLog {
 public:
  // The session's renewal events, as the user log shows them.
  std::function<void(const SessionEvent&)> event_callback() {
    return [this](const SessionEvent& event) {
      std::lock_guard lock(mutex_);
      for (const std::string& line : user_log_lines(event)) lines_.push_back(line);
      changed_.notify_all();
    };
  }
  // The first `count` lines once they are there (at most 5 s of real time).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class RenewalSchedulerTest : public ::testing::Test {
 protected:
  RenewalSchedulerTest() {
    ExchangeSettings settings = local_.settings();
    settings.renewal.backoff_base = 10s;
    auth_ = campaign_desk::testing::signer_with_token(testing::kDocsWalletAddress, testing::kDocsWalletKey, "tok-0",
                                                      std::nullopt, settings, clock_);
  }

  // Moves time on to the scheduler's next look and waits until, having
  // looked, it sleeps `next_sleep` seconds.
  void advance_to_next_look(double next_sleep) {
    const auto begun = clock_->sleeps_begun();
    clock_->advance(clock_->last_sleep());
    ASSERT_TRUE(clock_->wait_for_sleep_of(next_sleep, begun)) << "sleeps " << clock_->last_sleep();
  }

  const std::shared_ptr<testing::SteppedClock> clock_ = std::make_shared<testing::SteppedClock>();
  LapsingTokens exchange_{clock_};
  testing::LocalHttpsServer local_{[this](const RecordedRequest& request) { return exchange_.handle(request); }};
  std::shared_ptr<StandXAuthFixed> auth_;
  SessionLog log_;
  ScopedPrintCapture quiet_;
  diag::ScopedCapture diagnostics_;
  diag::ScopedQuietStderr quiet_stderr_;
};

TEST_F(RenewalSchedulerTest, RenewsAtTheShareOfTheLifetimeAndNotBefore) {
  auth_->renew().get();  // a token of 50 s: renewed at 40 s
  RenewalScheduler scheduler(1, clock_);
  const auto watch = scheduler.watch(auth_, log_.event_callback());
  ASSERT_TRUE(clock_->wait_for_sleep_of(40.0)) << "sleeps " << clock_->last_sleep();
  EXPECT_EQ(exchange_.logins, 1);

  for (int renewal = 1; renewal <= 2; ++renewal) {
    SCOPED_TRACE(renewal);
    advance_to_next_look(40.0);  // renewed, and the new token's point is 40 s on
    EXPECT_EQ(exchange_.logins, 1 + renewal);
    const auto lines = log_.wait_for(renewal);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(renewal));
    EXPECT_EQ(lines.back(), "🔑 登录已续期，有效至 " + local_text(auth_->credentials()->lapses_at));
    EXPECT_EQ(auth_->credentials()->lapses_at, auth_->credentials()->signed_in_at + 50s);
  }
  EXPECT_EQ(auth_->renewal_state().renewals, 3);
}

TEST_F(RenewalSchedulerTest, AFailedRenewalIsTriedAgainAfterItsDoublingBackOff) {
  auth_->renew().get();
  exchange_.refuse_sign_in = true;
  RenewalScheduler scheduler(1, clock_);
  const auto watch = scheduler.watch(auth_, log_.event_callback());
  ASSERT_TRUE(clock_->wait_for_sleep_of(40.0));

  advance_to_next_look(10.0);  // failed: 10 s of back-off
  advance_to_next_look(20.0);  // failed again: twice as long
  EXPECT_TRUE(auth_->renewal_state().failing());
  exchange_.refuse_sign_in = false;
  advance_to_next_look(40.0);  // renewed
  EXPECT_FALSE(auth_->renewal_state().failing());
  EXPECT_EQ(exchange_.logins, 2);

  const auto lines = log_.wait_for(3);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& [line, wait] : {std::pair{lines[0], "10"}, std::pair{lines[1], "20"}}) {
    EXPECT_EQ(line.rfind("❌ 登录续期失败：prepare-signin failed: ", 0), 0u) << line;
    EXPECT_NE(line.find("sign-in paused"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(std::string("，") + wait + " 秒后重试")) << line;
  }
  EXPECT_EQ(lines[2], "🔑 登录已续期，有效至 " + local_text(auth_->credentials()->lapses_at));
}

// A token that lapses at its login is due at once, every time: the scheduler
// still leaves the least gap between two renewals of the session.
TEST_F(RenewalSchedulerTest, ATokenLapsingAtOnceIsRenewedNoMoreOftenThanTheLeastGap) {
  exchange_.token_seconds = 0;
  auth_->renew().get();
  RenewalScheduler scheduler(1, clock_);
  const auto watch = scheduler.watch(auth_, log_.event_callback());
  constexpr double kGap = std::chrono::duration<double>(RenewalScheduler::kMinimumGap).count();
  ASSERT_TRUE(clock_->wait_for_sleep_of(kGap)) << "sleeps " << clock_->last_sleep();
  EXPECT_EQ(exchange_.logins, 2) << "due at once: renewed without waiting";

  advance_to_next_look(kGap);
  advance_to_next_look(kGap);
  EXPECT_EQ(exchange_.logins, 4);
  EXPECT_EQ(log_.wait_for(3).size(), 3u);
}

TEST_F(RenewalSchedulerTest, NothingIsRenewedOnceTheWatchEnds) {
  auth_->renew().get();
  RenewalScheduler scheduler(1, clock_);
  auto watch = scheduler.watch(auth_, log_.event_callback());
  ASSERT_TRUE(clock_->wait_for_sleep_of(40.0));
  watch.reset();
  // Nothing is due: the next look is the longest sleep away.
  advance_to_next_look(60.0);
  EXPECT_EQ(exchange_.logins, 1);
}

}  // namespace
}  // namespace campaign_desk

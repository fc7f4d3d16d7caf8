// Renewing a session's sign-in, against a scripted loopback exchange that
// issues numbered tokens ("tok-1", "tok-2", ...) and accepts only the newest:
// one sign-in however many requests meet a 401, the one repeat after a 401 and
// no repeat for anything else, the back-off after a failed renewal, the lapse
// time a token tells, and requests that keep signing with one set of
// credentials while renewals swap them. The signer runs in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/crypto/base58.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/ed25519.h"
#include "exchange/request_errors.h"
#include "exchange/standx_api.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/signer_with_token.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using sandbox::RecordedRequest;
using sandbox::Reply;

constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kWallet = testing::kDocsWalletAddress;

std::string path_of(const RecordedRequest& request) { return request.target.substr(0, request.target.find('?')); }

std::string jwt_of(const Json& payload) {
  return crypto::base64url_encode(std::string_view(R"({"alg":"EdDSA","typ":"JWT"})")) + "." +
         crypto::base64url_encode(dump_compact(payload)) + ".c2ln";
}

Json jwt_payload(const std::string& jwt) {
  const auto first = jwt.find('.');
  std::string part = jwt.substr(first + 1, jwt.find('.', first + 1) - first - 1);
  while (part.size() % 4) part += '=';
  const auto bytes = crypto::base64url_decode(part);
  return Json::parse(std::string(bytes.begin(), bytes.end()));
}

std::optional<crypto::Ed25519Signature> signature_of(const std::string& text) {
  const auto bytes = crypto::base64_decode(text);
  crypto::Ed25519Signature signature{};
  if (bytes.size() != signature.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), signature.begin());
  return signature;
}

// The exchange: signs in (prepare hands out a JWT naming the request id, login
// gives the next numbered token for that request key), and answers every
// other path with `api_reply` when the bearer token is the newest, else 401.
class ScriptedExchange {
 public:
  Reply handle(const RecordedRequest& request) {
    const std::string path = path_of(request);
    if (path == "/v1/offchain/prepare-signin") {
      const Json body = Json::parse(request.body);
      if (refuse_sign_in) return Reply::json(503, R"({"success":false,"message":"sign-in paused"})");
      return Reply::json(200, dump_compact(Json{{"success", true},
                                                {"signedData", jwt_of({{"message", "Sign in"},
                                                                       {"requestId", body["requestId"]}})}}));
    }
    if (path == "/v1/offchain/login") {
      wait_for_refusals();
      const Json body = Json::parse(request.body);
      const std::string request_id = jwt_payload(body["signedData"].get<std::string>())["requestId"];
      std::lock_guard lock(mutex_);
      ++logins_;
      const std::string token = "tok-" + std::to_string(logins_);
      Json answer = {{"token", token_claims_.is_null() ? Json(token) : Json(jwt_of(token_claims_))}};
      newest_token_ = answer["token"].get<std::string>();
      const auto key = crypto::base58_decode(request_id);
      std::copy(key.begin(), key.end(), keys_[newest_token_].begin());
      return Reply::json(200, dump_compact(answer));
    }
    const std::string token = request.header("Authorization").substr(std::string("Bearer ").size());
    std::unique_lock lock(mutex_);
    ++requests_;
    tokens_seen_.push_back(token);
    if (!request.body.empty() && keys_.count(token)) {
      const auto body_signature = signature_of(request.header("x-body-signature"));
      if (!body_signature || !crypto::ed25519_verify(keys_[token], request.body, *body_signature)) ++mismatched_;
    }
    if (refuse_every_token || (accept_every_token ? !keys_.count(token) : token != newest_token_)) {
      ++refusals_;
      refusals_changed_.notify_all();
      return Reply::json(401, R"({"code":401,"message":"unknown or expired token"})");
    }
    return api_reply_;
  }

  // The token the test signer starts with, as if it had been issued.
  void issue(const std::string& token, const crypto::Ed25519PublicKey& key) {
    std::lock_guard lock(mutex_);
    newest_token_ = token;
    keys_[token] = key;
  }

  // Back to no logins, no requests and the default answers.
  void reset() {
    std::lock_guard lock(mutex_);
    logins_ = requests_ = refusals_ = mismatched_ = 0;
    api_reply_ = Reply::json(200, R"({"code":0,"message":"success"})");
    token_claims_ = Json();
    newest_token_.clear();
    keys_.clear();
    tokens_seen_.clear();
    refuse_sign_in = accept_every_token = refuse_every_token = false;
  }

  // Refuses every token issued so far (until the next login).
  void revoke() {
    std::lock_guard lock(mutex_);
    newest_token_.clear();
  }

  int logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
  }
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int mismatched() const {
    std::lock_guard lock(mutex_);
    return mismatched_;
  }
  std::vector<std::string> tokens_seen() const {
    std::lock_guard lock(mutex_);
    return tokens_seen_;
  }

  // What the trading paths answer a token they take.
  void set_api_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    api_reply_ = std::move(reply);
  }
  // When set: tokens are JWTs with these claims.
  void set_token_claims(Json claims) {
    std::lock_guard lock(mutex_);
    token_claims_ = std::move(claims);
  }

  std::atomic<bool> refuse_sign_in{false};
  std::atomic<bool> accept_every_token{false};  // every token issued so far stays good
  std::atomic<bool> refuse_every_token{false};
  std::atomic<int> hold_login_until_refusals{0};  // the login answers only after this many 401s

 private:
  void wait_for_refusals() {
    std::unique_lock lock(mutex_);
    refusals_changed_.wait_for(lock, 5s, [&] { return refusals_ >= hold_login_until_refusals.load(); });
  }

  mutable std::mutex mutex_;
  std::condition_variable refusals_changed_;
  int logins_ = 0;
  int requests_ = 0;
  int refusals_ = 0;
  int mismatched_ = 0;
  Reply api_reply_ = Reply::json(200, R"({"code":0,"message":"success"})");
  Json token_claims_;
  std::string newest_token_;
  std::map<std::string, crypto::Ed25519PublicKey> keys_;
  std::vector<std::string> tokens_seen_;
};

class RenewalTest : public ::testing::Test {
 protected:
  RenewalTest() : local_([this](const RecordedRequest& request) { return exchange_.handle(request); }) {}

  // A signer on the test's clock holding "tok-0" and a client on it;
  // renewals back off `backoff`.
  void connect(std::chrono::milliseconds backoff = 30s, std::chrono::seconds read_timeout = 60s) {
    ExchangeSettings settings = local_.settings();
    settings.renewal.backoff_base = backoff;
    settings.rest_timeouts.read = read_timeout;
    auth_ = campaign_desk::testing::signer_with_token(kWallet, kKey, "tok-0", std::nullopt, settings, clock_);
    exchange_.issue("tok-0", auth_->ed25519_public_key());
    api_ = std::make_unique<StandXAPI>(auth_);
  }

  ScriptedExchange exchange_;
  const std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  testing::LocalHttpsServer local_;
  std::shared_ptr<StandXAuthFixed> auth_;
  std::unique_ptr<StandXAPI> api_;
  ScopedPrintCapture quiet_;
  diag::ScopedCapture diagnostics_;
  diag::ScopedQuietStderr quiet_stderr_;
};

TEST_F(RenewalTest, ManyRequestsMeetingOneRefusalCauseOneSignIn) {
  connect();
  constexpr int kThreads = 8;
  exchange_.set_api_reply(Reply::json(200, R"({"result":[]})"));
  exchange_.hold_login_until_refusals = kThreads;  // every thread has met its 401 before the renewal ends
  const crypto::Ed25519PublicKey first_key = auth_->ed25519_public_key();
  exchange_.revoke();

  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      try {
        if (i % 2) api_->get_open_orders();
        else api_->create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"});
        ++succeeded;
      } catch (const std::exception&) {
      }
    });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(exchange_.logins(), 1);
  EXPECT_EQ(succeeded, kThreads);
  EXPECT_EQ(exchange_.requests(), 2 * kThreads) << "each call: the refused request and one repeat";
  EXPECT_EQ(exchange_.mismatched(), 0);
  EXPECT_EQ(auth_->token(), "tok-1");
  EXPECT_NE(auth_->ed25519_public_key(), first_key) << "a renewal signs in with a fresh request key";
  EXPECT_FALSE(auth_->renewal_state().failing());
}

TEST_F(RenewalTest, OnlyARefusalIsRepeatedAndOnlyOnce) {
  struct Case {
    const char* name;
    bool first_token_refused;  // the exchange answers the starting token 401
    bool every_token_refused;  // ... and the renewed one too
    Reply answer;              // what it answers a token it takes
    int requests;              // how many reached the exchange
    int sign_ins;
    int thrown_status;  // 0: the call succeeds; -1: a time-out
  };
  const Case cases[] = {
      {"401", true, false, Reply::json(200, R"({"code":0})"), 2, 1, 0},
      {"401 again after the renewal", true, true, Reply::json(200, R"({"code":0})"), 2, 1, 401},
      {"400", false, false, Reply::json(400, R"({"message":"bad"})"), 1, 0, 400},
      {"403", false, false, Reply::json(403, R"({"message":"forbidden"})"), 1, 0, 403},
      {"500", false, false, Reply::json(500, "{}"), 1, 0, 500},
      {"503", false, false, Reply::json(503, "{}"), 1, 0, 503},
      {"time-out", false, false, Reply::none(), 1, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exchange_.reset();
    connect(30s, 1s);
    if (c.first_token_refused) exchange_.revoke();
    exchange_.refuse_every_token = c.every_token_refused;
    exchange_.set_api_reply(c.answer);

    int status = 0;
    try {
      api_->create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"});
    } catch (const HttpStatusError& error) {
      status = error.status();
    } catch (const RequestTimeout&) {
      status = -1;
    }
    EXPECT_EQ(status, c.thrown_status);
    EXPECT_EQ(exchange_.requests(), c.requests);
    EXPECT_EQ(exchange_.logins(), c.sign_ins);
    if (c.requests == 2) {
      EXPECT_EQ(exchange_.tokens_seen(), (std::vector<std::string>{"tok-0", "tok-1"})) << "the repeat carries the new token";
    }
  }
}

TEST_F(RenewalTest, AFailedRenewalBacksOffDoublingAndRecovers) {
  connect(150ms);
  exchange_.refuse_sign_in = true;
  exchange_.revoke();  // the signer's token is refused from now on
  std::vector<RenewalOutcome> outcomes;
  std::mutex outcomes_mutex;
  const auto listener = auth_->add_renewal_listener([&](const RenewalOutcome& outcome) {
    std::lock_guard lock(outcomes_mutex);
    outcomes.push_back(outcome);
  });

  EXPECT_THROW(api_->get_balance(), HttpStatusError);
  EXPECT_EQ(auth_->renewal_state().failures, 1);
  EXPECT_NE(auth_->renewal_state().last_error.find("sign-in paused"), std::string::npos);
  // Within the back-off a refusal signs nothing in: it fails at once.
  EXPECT_THROW(api_->get_balance(), HttpStatusError);
  EXPECT_EQ(auth_->renewal_state().failures, 1);
  // The scheduler's due time is the end of the back-off.
  EXPECT_EQ(auth_->renewal_due(), wall_time_point(*clock_) + 150ms);
  clock_->advance(0.149);
  EXPECT_THROW(api_->get_balance(), HttpStatusError);
  EXPECT_EQ(auth_->renewal_state().failures, 1) << "1 ms of the back-off left";

  clock_->advance(0.051);
  EXPECT_THROW(api_->get_balance(), HttpStatusError);  // the back-off ran out: one more try, failing
  EXPECT_EQ(auth_->renewal_state().failures, 2);

  exchange_.refuse_sign_in = false;
  clock_->advance(0.35);
  EXPECT_NO_THROW(api_->get_balance());
  EXPECT_FALSE(auth_->renewal_state().failing());
  EXPECT_EQ(auth_->renewal_state().renewals, 1) << "only the renewal that succeeded counts";
  auth_->remove_renewal_listener(listener);

  std::lock_guard lock(outcomes_mutex);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(outcomes[0].credentials);
  EXPECT_EQ(outcomes[0].retry_in, 150ms);
  EXPECT_EQ(outcomes[1].retry_in, 300ms);
  ASSERT_TRUE(outcomes[2].credentials);
  EXPECT_EQ(outcomes[2].credentials->token.view(), "tok-1");
  const std::string logged = diagnostics_.text();
  EXPECT_EQ(logged.find("tok-1"), std::string::npos) << "no token in the log";
}

TEST_F(RenewalTest, AStopsCleanupSignsInAgainAtItsFirstRefusalDespiteTheBackOff) {
  connect(1h);
  exchange_.refuse_sign_in = true;
  exchange_.revoke();
  EXPECT_THROW(api_->get_balance(), HttpStatusError);
  EXPECT_TRUE(auth_->renewal_state().failing());
  exchange_.refuse_sign_in = false;
  EXPECT_THROW(api_->get_balance(), HttpStatusError) << "an hour of back-off: no sign-in yet";

  api_->renew_at_next_refusal();
  EXPECT_NO_THROW(api_->cancel_all_orders());
  EXPECT_FALSE(auth_->renewal_state().failing());
}

TEST_F(RenewalTest, TheLapseIsTheLoginTimePlusTheLifetimeOrAnEarlierExpiryTheTokenTells) {
  struct Case {
    const char* name;
    Json claims;  // null: an opaque token
    std::chrono::seconds lifetime;
  };
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(wall_time_point(*clock_).time_since_epoch());
  const Case cases[] = {
      {"opaque token", Json(), std::chrono::seconds(StandXAuthFixed::kTokenLifetimeSeconds)},
      {"JWT lapsing in 60 s", Json{{"exp", now_seconds.count() + 60}}, 60s},
      {"JWT lapsing after the lifetime asked for", Json{{"exp", now_seconds.count() + 10'000'000}},
       std::chrono::seconds(StandXAuthFixed::kTokenLifetimeSeconds)},
      {"JWT without exp", Json{{"sub", "0xabc"}}, std::chrono::seconds(StandXAuthFixed::kTokenLifetimeSeconds)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    exchange_.set_token_claims(c.claims);
    auth_->renew().get();
    const CredentialsPtr credentials = auth_->credentials();
    const auto lifetime = credentials->lapses_at - credentials->signed_in_at;
    EXPECT_NEAR(std::chrono::duration<double>(lifetime).count(), static_cast<double>(c.lifetime.count()), 1.5);
    const auto due = auth_->renewal_due();
    ASSERT_TRUE(due);
    EXPECT_NEAR(std::chrono::duration<double>(*due - credentials->signed_in_at).count(),
                0.8 * std::chrono::duration<double>(lifetime).count(), 0.01);
  }
}

// Requests on several threads while renewals swap the credentials: each
// request's token, request key and signatures come from one sign-in.
TEST_F(RenewalTest, RequestsSignWithOneCopyOfTheCredentialsWhileRenewalsSwapThem) {
  connect();
  exchange_.accept_every_token = true;
  std::atomic<bool> renewing{true};
  std::vector<std::thread> traders;
  std::atomic<int> failures{0};
  for (int i = 0; i < 3; ++i)
    traders.emplace_back([&] {
      while (renewing) {
        try {
          api_->create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"});
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  for (int i = 0; i < 5; ++i) auth_->renew().get();
  renewing = false;
  for (auto& trader : traders) trader.join();

  EXPECT_EQ(exchange_.logins(), 5);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(exchange_.mismatched(), 0);
  EXPECT_GT(exchange_.requests(), 5);
}

}  // namespace
}  // namespace campaign_desk

#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/swapped_ptr.h"
#include "exchange/crypto/ed25519.h"
#include "exchange/crypto/locked_bytes.h"
#include "exchange/exchange_settings.h"
#include "exchange/http_client.h"

namespace campaign_desk {

namespace testing {
struct SignerWithToken;
}

// A sign-in step that the exchange answered but rejected (or answered with
// something the sign-in cannot use). Transport failures, time-outs and answers
// that are not JSON are RequestError kinds instead.
class SignInError : public std::runtime_error {
 public:
  explicit SignInError(const std::string& text, int status = 0) : std::runtime_error(text), status_(status) {}
  // The HTTP status of the answer that the step rejected; 0 when no answer applies.
  int status() const noexcept { return status_; }

 private:
  int status_ = 0;
};

// What one sign-in gave: the bearer token, the Ed25519 key that signs the
// request bodies of this sign-in (its Base58 public key was the request id),
// and when the token lapses. Never changed once made; a renewal makes a new
// one. The token and the key sit in locked memory kept out of core dumps.
struct Credentials {
  crypto::LockedBytes token;  // the text of the bearer token
  std::shared_ptr<const crypto::Ed25519SigningKey> key;
  std::string request_id;
  std::chrono::system_clock::time_point signed_in_at;
  std::chrono::system_clock::time_point lapses_at;
};
using CredentialsPtr = std::shared_ptr<const Credentials>;

// Where the renewals of a session stand.
struct RenewalState {
  int failures = 0;        // failed renewals in a row; 0 after a success
  std::int64_t renewals = 0;  // successful renewals since the first sign-in
  std::string last_error;  // of the last failure
  // While failing: no renewal on refusal before this monotonic reading of
  // the signer's clock.
  std::chrono::nanoseconds retry_at{0};
  bool failing() const { return failures > 0; }
};

// The end of one renewal, as its listeners hear it.
struct RenewalOutcome {
  CredentialsPtr credentials;  // the new ones; null when the renewal failed
  std::string error;           // why it failed
  std::chrono::milliseconds retry_in{0};  // the back-off after a failure
};
using RenewalListener = std::function<void(const RenewalOutcome&)>;

// The per-account signer: signs the account in with its EVM wallet key, keeps
// the bearer token, and signs request bodies with an Ed25519 key made fresh
// for each sign-in (its Base58 public key is the request id of that sign-in).
//
// The session's credentials are one immutable record swapped atomically: a
// request takes one copy at its start (credentials()) and builds all its
// headers from it, so a renewal never changes a request half-way. A renewal
// signs in again with the same wallet key, a fresh Ed25519 key and a fresh
// token, and swaps only on success. Renewals are single flight: whoever asks
// while one runs waits for that one.
//
// Time comes from the clock given: wall time for the sign-in and lapse times
// and the signing timestamp, monotonic time for the back-off.
//
// Every operation may run on several threads at once. The wallet key never
// leaves the object: no log line, output or error text carries it, and it is
// wiped when the signer goes.
class StandXAuthFixed {
  // Tests and benchmarks of what comes after sign-in make a signer that holds
  // a token without signing in (tests/support/signer_with_token.h).
  friend struct testing::SignerWithToken;

 public:
  // The token lifetime asked for at each sign-in (seven days).
  static constexpr std::int64_t kTokenLifetimeSeconds = 604800;

  StandXAuthFixed(std::string wallet_address, std::string private_key, std::optional<ProxyMap> proxy,
                  ExchangeSettings settings, std::shared_ptr<Clock> clock = system_clock());
  ~StandXAuthFixed();
  StandXAuthFixed(const StandXAuthFixed&) = delete;
  StandXAuthFixed& operator=(const StandXAuthFixed&) = delete;

  // The whole sign-in: clock check, prepare, wallet signature, login. Returns
  // the login answer and leaves the token set; throws on the first failed step.
  Json authenticate();

  // Measures server clock minus local clock in seconds from the perpetuals
  // service's Date header, for the logs only. 0 when no measurement was
  // possible; never throws.
  double sync_server_time();

  // The signer's wall clock in whole milliseconds since the Unix epoch.
  std::int64_t get_server_timestamp_ms() const;

  // The prepare call for the current request id; returns the answer's
  // `signedData` JWT.
  std::string prepare_signin();

  // The JWT's payload (second part), decoded and parsed; the JWT signature is
  // not checked. Throws SignInError on fewer than two parts or a payload that
  // is not base64url JSON (nested at most kMaxJsonDepth deep).
  static Json parse_jwt(const std::string& token);

  // EIP-191 signature of the message with the wallet key: "0x" followed by
  // the 130 lowercase hex digits of r, s and v (27 or 28).
  std::string sign_message_evm(const std::string& message) const;

  // The login call for the current request key; sets the token and returns
  // the whole answer.
  Json login(const std::string& signed_data, const std::string& signature);

  // The five signature headers of a body, with a new request id and the
  // current timestamp, signed with the current request key.
  HeaderList sign_request_dual(const std::string& payload_str) const;
  // The same with the request id and timestamp given, so a test can check
  // exact signatures.
  HeaderList sign_request_dual(const std::string& payload_str, const std::string& request_id,
                               std::int64_t timestamp_ms) const;

  // Authorization and Content-Type, then the signature headers when the body
  // is not empty, all from the current credentials. Throws std::logic_error
  // before a successful sign-in. The list wipes the Authorization value when
  // it goes.
  HeaderList get_auth_headers(const std::string& payload = "") const;
  // The same from the given credentials.
  HeaderList get_auth_headers(const Credentials& credentials, const std::string& payload) const;

  // The current credentials; null before a successful sign-in.
  CredentialsPtr credentials() const { return credentials_.load(); }

  // Signs in again and swaps the new credentials in, or joins the renewal
  // already under way. Runs the sign-in on the calling thread when it starts
  // one. The future holds the new credentials or the failure.
  std::shared_future<CredentialsPtr> renew();

  // For a request that `refused` credentials were refused (401): the
  // credentials to repeat it with, or null when there are none. When the
  // credentials were replaced meanwhile, the current ones at once; while a
  // renewal runs, its result; while backing off after a failed renewal,
  // null without signing in; otherwise the result of a new renewal.
  CredentialsPtr renew_after_refusal(const CredentialsPtr& refused);
  // Ends a back-off now: the next refusal renews at once (see
  // ExchangeClient::renew_at_next_refusal). The failure count stays.
  void end_backoff();

  RenewalState renewal_state() const;
  // When the current token should be renewed: its sign-in time plus the
  // renewal share of its lifetime, or while failing the end of the back-off.
  // Nothing before the first sign-in.
  std::optional<std::chrono::system_clock::time_point> renewal_due() const;

  // Listeners hear the end of every renewal, on the thread that ran it. A
  // listener must not add or remove listeners; removing waits for a call in
  // progress, so the listener's owner may go once removal returns.
  std::uint64_t add_renewal_listener(RenewalListener listener);
  void remove_renewal_listener(std::uint64_t id);

  const std::string& wallet_address() const { return wallet_address_; }
  const std::string& chain() const { return chain_; }
  // The request id (Base58 public key) of the current request key.
  std::string request_id() const;
  // A copy of the token that wipes itself when it goes.
  std::optional<WipedString> token() const;
  double server_time_offset() const { return server_time_offset_.load(); }
  const std::optional<ProxyMap>& proxy() const { return proxy_; }
  const ExchangeSettings& settings() const { return settings_; }
  crypto::Ed25519PublicKey ed25519_public_key() const { return current_key()->public_key(); }

 private:
  struct PendingKey {
    std::shared_ptr<const crypto::Ed25519SigningKey> key;
    std::string request_id;
  };

  static PendingKey make_key();
  // The key and request id of the current credentials, or of the first
  // sign-in before there are any.
  PendingKey current_pending_key() const;
  std::shared_ptr<const crypto::Ed25519SigningKey> current_key() const;
  std::string prepare_signin_for(const std::string& request_id);
  // The login call; the credentials it gives for `key`, and the answer.
  std::pair<CredentialsPtr, Json> login_for(const PendingKey& key, const std::string& signed_data,
                                            const std::string& signature);
  CredentialsPtr sign_in_again();
  // Holds `token` as the credentials of the first request key, signed in now
  // (wiping the argument).
  void hold_token(std::string token);
  void run_renewal(std::promise<CredentialsPtr>& promise);
  void notify(const RenewalOutcome& outcome);
  std::chrono::system_clock::time_point lapse_time(const std::string& token,
                                                   std::chrono::system_clock::time_point signed_in_at) const;

  const std::string wallet_address_;
  crypto::LockedBytes private_key_;  // locked memory, wiped when the signer goes
  const std::string chain_ = "bsc";
  const std::optional<ProxyMap> proxy_;
  const ExchangeSettings settings_;
  const std::shared_ptr<Clock> clock_;
  const PendingKey first_key_;  // the key of the first sign-in, made with the signer

  SwappedPtr<const Credentials> credentials_;
  std::atomic<double> server_time_offset_{0.0};

  mutable std::mutex renewal_mutex_;
  std::shared_future<CredentialsPtr> flight_;  // the renewal under way, if any
  RenewalState renewal_;

  std::mutex listeners_mutex_;  // held while listeners are called
  std::uint64_t next_listener_ = 1;
  std::vector<std::pair<std::uint64_t, RenewalListener>> listeners_;
};

// Seconds since the Unix epoch of an HTTP date in the form
// "%a, %d %b %Y %H:%M:%S GMT" (English names, read as UTC). Throws
// std::invalid_argument when the text does not match that form.
std::int64_t parse_http_date(std::string_view text);

}  // namespace campaign_desk

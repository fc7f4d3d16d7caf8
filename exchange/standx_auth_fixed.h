#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "exchange/crypto/ed25519.h"
#include "exchange/crypto/locked_bytes.h"
#include "exchange/exchange_settings.h"
#include "exchange/http_client.h"

namespace campaign_desk {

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

// The per-account signer: signs the account in with its EVM wallet key, keeps
// the bearer token, and signs request bodies with an Ed25519 key made fresh
// for this instance (its Base58 public key is the request id of the sign-in).
//
// After sign-in the key, request id and token are only read, so
// get_auth_headers and sign_request_dual may run on several threads at once.
// The wallet key never leaves the object: no log line, output or error text
// carries it, and it is wiped when the signer goes.
class StandXAuthFixed {
 public:
  StandXAuthFixed(std::string wallet_address, std::string private_key, std::optional<ProxyMap> proxy = std::nullopt,
                  ExchangeSettings settings = current_exchange_settings());
  ~StandXAuthFixed();
  StandXAuthFixed(const StandXAuthFixed&) = delete;
  StandXAuthFixed& operator=(const StandXAuthFixed&) = delete;

  // A signer that holds `token` as if its sign-in had just succeeded, made
  // without any request: for tests and benchmarks of what comes after sign-in.
  static std::unique_ptr<StandXAuthFixed> with_token_for_testing(
      std::string wallet_address, std::string private_key, std::string token,
      std::optional<ProxyMap> proxy = std::nullopt, ExchangeSettings settings = current_exchange_settings());

  // The whole sign-in: clock check, prepare, wallet signature, login. Returns
  // the login answer and leaves the token set; throws on the first failed step.
  Json authenticate();

  // Measures server clock minus local clock in seconds from the perpetuals
  // service's Date header, for the logs only. 0 when no measurement was
  // possible; never throws.
  double sync_server_time();

  // Local wall clock in whole milliseconds since the Unix epoch.
  std::int64_t get_server_timestamp_ms() const;

  // The prepare call; returns the answer's `signedData` JWT.
  std::string prepare_signin();

  // The JWT's payload (second part), decoded and parsed; the JWT signature is
  // not checked. Throws SignInError on fewer than two parts or a payload that
  // is not base64url JSON (nested at most kMaxJsonDepth deep).
  static Json parse_jwt(const std::string& token);

  // EIP-191 signature of the message with the wallet key: "0x" followed by
  // the 130 lowercase hex digits of r, s and v (27 or 28).
  std::string sign_message_evm(const std::string& message) const;

  // The login call; sets the token and returns the whole answer.
  Json login(const std::string& signed_data, const std::string& signature);

  // The five signature headers of a body, with a new request id and the
  // current timestamp.
  HeaderList sign_request_dual(const std::string& payload_str) const;
  // The same with the request id and timestamp given, so a test can check
  // exact signatures.
  HeaderList sign_request_dual(const std::string& payload_str, const std::string& request_id,
                               std::int64_t timestamp_ms) const;

  // Authorization and Content-Type, then the signature headers when the body
  // is not empty. Throws std::logic_error before a successful sign-in.
  HeaderList get_auth_headers(const std::string& payload = "") const;

  const std::string& wallet_address() const { return wallet_address_; }
  const std::string& chain() const { return chain_; }
  const std::string& request_id() const { return request_id_; }
  std::optional<std::string> token() const;
  double server_time_offset() const { return server_time_offset_.load(); }
  const std::optional<ProxyMap>& proxy() const { return proxy_; }
  const ExchangeSettings& settings() const { return settings_; }
  const crypto::Ed25519PublicKey& ed25519_public_key() const { return ed25519_key_.public_key(); }

 private:
  void set_token(std::string token);

  const std::string wallet_address_;
  crypto::LockedBytes private_key_;  // locked memory, wiped when the signer goes
  const std::string chain_ = "bsc";
  const std::optional<ProxyMap> proxy_;
  const ExchangeSettings settings_;
  const crypto::Ed25519SigningKey ed25519_key_;
  const std::string request_id_;

  mutable std::mutex token_mutex_;
  std::optional<std::string> token_;
  std::atomic<double> server_time_offset_{0.0};
};

// Seconds since the Unix epoch of an HTTP date in the form
// "%a, %d %b %Y %H:%M:%S GMT" (English names, read as UTC). Throws
// std::invalid_argument when the text does not match that form.
std::int64_t parse_http_date(std::string_view text);

}  // namespace campaign_desk

#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "common/json.h"
#include "exchange/crypto/ed25519.h"

namespace campaign_desk::sandbox {

// A refused sign-in step: the HTTP status and the reason.
struct SignInFailure {
  int status = 400;
  std::string message;
};

// A successful wallet login.
struct SignedInWallet {
  std::string address;  // lowercase
  crypto::Ed25519PublicKey request_key{};  // the key whose Base58 form was the request id
};

// The wallet sign-in: prepare hands out a JWT, signed by the sandbox, whose
// payload holds the message to sign (naming the address, the request id and
// a fresh nonce); login checks the JWT, that the EIP-191 signature of the
// message recovers to the address, and that the nonce is unused and unexpired.
// Nonces are single-use. At most `max_nonces` are kept: past that, preparing
// forgets the oldest (whose login then asks to prepare again), so a flood of
// prepares costs bounded memory. Thread-safe.
class SignInService {
 public:
  static constexpr std::size_t kDefaultMaxNonces = 100'000;

  // `wall_clock`: seconds since the epoch; `nonce_ttl`: seconds a nonce lives;
  // `domain`: named in the message.
  SignInService(std::function<double()> wall_clock, double nonce_ttl_seconds, std::string domain,
                std::size_t max_nonces = kDefaultMaxNonces);

  // The `signedData` JWT, or why not (a malformed address or request id).
  std::variant<std::string, SignInFailure> prepare(const std::string& address, const std::string& request_id,
                                                   const std::string& chain);

  std::variant<SignedInWallet, SignInFailure> login(const std::string& signature_hex, const std::string& signed_data);

  // The text the wallet signs.
  static std::string sign_in_message(const std::string& domain, const std::string& address,
                                     const std::string& request_id, const std::string& nonce, double issued_at);

  std::size_t nonces_kept() const;

 private:
  void forget_old_nonces(double now);  // under mutex_

  std::function<double()> wall_clock_;
  double nonce_ttl_;
  std::string domain_;
  std::size_t max_nonces_;
  crypto::Ed25519SigningKey jwt_key_;

  mutable std::mutex mutex_;
  struct NonceState {
    double expires_at = 0;
    bool used = false;
  };
  std::unordered_map<std::string, NonceState> nonces_;
  // The same nonces in the order handed out, which with one lifetime for all
  // is also the order they expire in.
  std::deque<std::string> nonce_order_;
};

// An EVM address ("0x" and 40 hex digits, any case), lowercased; nothing otherwise.
std::optional<std::string> normalize_address(const std::string& address);

}  // namespace campaign_desk::sandbox

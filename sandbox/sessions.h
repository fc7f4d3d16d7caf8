#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "exchange/crypto/ed25519.h"
#include "sandbox/https_server.h"

namespace campaign_desk::sandbox {

// One login: its bearer token, the wallet, the Ed25519 key that signs its
// request bodies, and the request ids it has used (a replay is refused).
class Session {
 public:
  Session(std::string address, const crypto::Ed25519PublicKey& request_key, double expires_at);

  const std::string& address() const { return address_; }
  const crypto::Ed25519PublicKey& request_key() const { return request_key_; }
  double expires_at() const { return expires_at_; }

  // Records a request id; false when this session has seen it before.
  // Ids are forgotten `keep_seconds` after they were seen.
  bool claim_request_id(const std::string& request_id, double now, double keep_seconds);

 private:
  std::string address_;
  crypto::Ed25519PublicKey request_key_;
  double expires_at_;

  std::mutex mutex_;
  std::unordered_map<std::string, double> seen_;  // request id -> when it may be forgotten
  double last_cleanup_ = 0;
};

// Bearer tokens of all logins. Thread-safe; lookups share a lock.
//
// A token is a JWT signed by the registry (EdDSA) whose payload names the
// wallet (`sub`), when it was issued (`iat`) and when it lapses (`exp`, whole
// seconds since the epoch), plus a random `jti`; as with the real exchange,
// the client may read the expiry from it. Only tokens the registry holds are
// accepted, whatever they say.
class SessionRegistry {
 public:
  SessionRegistry();

  // A new token for the session. Expired sessions are dropped now and then.
  std::string create(std::string address, const crypto::Ed25519PublicKey& request_key, double expires_at, double now);
  // The live session of a token, or nullptr (unknown, expired or revoked).
  std::shared_ptr<Session> find(const std::string& token, double now) const;
  // Ends every session of the wallet (any letter case) at once; returns how many.
  std::size_t revoke_wallet(const std::string& address);
  std::size_t size() const;

 private:
  crypto::Ed25519SigningKey token_key_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  std::uint64_t created_ = 0;
};

// `bytes` fresh random bytes as base64url text (tokens, control secrets).
std::string random_url_token(std::size_t bytes = 32);

// The token of an "Authorization: Bearer <token>" header, or nothing.
std::optional<std::string> bearer_token(const RecordedRequest& request);

// Checks the five signature headers of a request with a body: version "v1",
// a timestamp (milliseconds) within `window_seconds` of `now`, the body
// signature and the request signature (over "v1,{id},{timestamp},{body}")
// against the session's key, and an unused request id. Nothing when it
// passes, else the reason.
std::optional<std::string> check_request_signature(Session& session, const RecordedRequest& request, double now,
                                                   double window_seconds);

}  // namespace campaign_desk::sandbox

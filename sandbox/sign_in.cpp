/*
 * Runs the two steps of a wallet sign-in. prepare records a nonce and packs it, with the message
 * to sign, into a JWT signed by jwt_key_; login takes that JWT back with the wallet's signature,
 * checks both and marks the nonce used. What was prepared travels in the JWT, so the service
 * itself remembers only the nonces, in a map and a queue that change together under mutex_. The
 * key is made in the constructor, so a JWT is accepted only by the instance that issued it.
 */
#include "sandbox/sign_in.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/json_forms.h"
#include "exchange/crypto/base58.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"
#include "exchange/crypto/uuid.h"
#include "sandbox/records.h"

namespace campaign_desk::sandbox {
namespace {

constexpr const char* kJwtHeader = R"({"alg":"EdDSA","typ":"JWT"})";

std::string to_text(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Empty parts are kept, so the count is always one more than the separators: "a..b" gives "a", ""
// and "b".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The request id is itself the public key in Base58. Bad text and a wrong length both give
// nothing, and the length test protects the copy into the fixed array.
std::optional<crypto::Ed25519PublicKey> decode_request_id(const std::string& request_id) {
  try {
    const crypto::Bytes bytes = crypto::base58_decode(request_id);
    if (bytes.size() != 32) return std::nullopt;
    crypto::Ed25519PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SignInFailure refused(int status, std::string message) { return SignInFailure{status, std::move(message)}; }

}  // namespace

std::optional<std::string> normalize_address(const std::string& address) {
  // The size is tested first, so the two index reads that follow are in range even for empty text.
  if (address.size() != 42 || address[0] != '0' || (address[1] != 'x' && address[1] != 'X')) return std::nullopt;
  std::string lower = "0x";
  for (std::size_t i = 2; i < address.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    lower += static_cast<char>(std::tolower(c));
  }
  return lower;
}

// At least one nonce is allowed, since with a limit of 0 forget_old_nonces would drop each nonce
// as soon as prepare had stored it.
SignInService::SignInService(std::function<double()> wall_clock, double nonce_ttl_seconds, std::string domain,
                             std::size_t max_nonces)
    : wall_clock_(std::move(wall_clock)),
      nonce_ttl_(nonce_ttl_seconds),
      domain_(std::move(domain)),
      max_nonces_(std::max<std::size_t>(1, max_nonces)),
      jwt_key_(crypto::Ed25519SigningKey::generate()) {}

// Follows the line layout of EIP-4361 (Sign-In with Ethereum), so line breaks and field order
// matter. login does not rebuild this text; it verifies the copy inside the JWT.
std::string SignInService::sign_in_message(const std::string& domain, const std::string& address,
                                           const std::string& request_id, const std::string& nonce,
                                           double issued_at) {
  return domain + " wants you to sign in with your Ethereum account:\n" + address +
         "\n\nSign in to the campaign_desk sandbox exchange. No real funds are involved.\n\nURI: https://" + domain +
         "\nVersion: 1\nChain ID: 56\nNonce: " + nonce + "\nIssued At: " + iso_time(issued_at) +
         "\nRequest ID: " + request_id;
}

std::variant<std::string, SignInFailure> SignInService::prepare(const std::string& address,
                                                                const std::string& request_id,
                                                                const std::string& chain) {
  if (chain != "bsc") return refused(400, "unsupported chain: " + chain);
  // Only a test here: the message and payload carry the address in the letter case it was sent in,
  // and login lowercases it.
  if (!normalize_address(address)) return refused(400, "address must be 0x followed by 40 hex digits");
  if (!decode_request_id(request_id)) return refused(400, "requestId must be the Base58 text of a 32-byte Ed25519 public key");

  const double now = wall_clock_();
  std::string nonce = crypto::uuid_v4();
  // EIP-4361 allows only letters and digits in a nonce, so the dashes go, leaving 32 hex digits.
  nonce.erase(std::remove(nonce.begin(), nonce.end(), '-'), nonce.end());
  {
    std::lock_guard lock(mutex_);
    // Queued only when the map took it, so that both hold the same nonces.
    if (nonces_.emplace(nonce, NonceState{now + nonce_ttl_, false}).second) nonce_order_.push_back(nonce);
    // Called after the insert, so the limit already counts the new nonce.
    forget_old_nonces(now);
  }

  Json payload = Json::object();
  payload["address"] = address;
  payload["requestId"] = request_id;
  payload["nonce"] = nonce;
  payload["chain"] = chain;
  payload["message"] = sign_in_message(domain_, address, request_id, nonce, now);
  payload["iat"] = static_cast<std::int64_t>(std::floor(now));
  // Rounded down, so the JWT may lapse up to a second before its nonce: prepared at 100.9 with a
  // lifetime of 300, `exp` is 400 and the nonce lasts until 400.9.
  payload["exp"] = static_cast<std::int64_t>(std::floor(now + nonce_ttl_));
  const std::string signing_input = crypto::base64url_encode(std::string_view(kJwtHeader)) + "." +
                                    crypto::base64url_encode(std::string_view(dump_compact(payload)));
  const auto signature = jwt_key_.sign(signing_input);
  return signing_input + "." + crypto::base64url_encode(signature.data(), signature.size());
}

// The nonce is spent last, so a login refused for a bad JWT, an expired message or a wrong wallet
// signature leaves it usable for another try.
std::variant<SignedInWallet, SignInFailure> SignInService::login(const std::string& signature_hex,
                                                                 const std::string& signed_data) {
  const auto parts = split(signed_data, '.');
  if (parts.size() != 3) return refused(400, "signedData is not a JWT (header.payload.signature)");

  Json payload;
  try {
    const Json header = Json::parse(to_text(crypto::base64url_decode(parts[0])));
    if (!header.is_object() || header.value("alg", "") != "EdDSA")
      return refused(400, "signedData has an unexpected JWT header");
    const crypto::Bytes signature = crypto::base64url_decode(parts[2]);
    crypto::Ed25519Signature jwt_signature{};
    if (signature.size() != jwt_signature.size()) return refused(401, "signedData was not issued by this exchange");
    std::copy(signature.begin(), signature.end(), jwt_signature.begin());
    // The signature covers the encoded text of the first two parts, and it is verified before the
    // payload is parsed.
    if (!crypto::ed25519_verify(jwt_key_.public_key(), parts[0] + "." + parts[1], jwt_signature))
      return refused(401, "signedData was not issued by this exchange");
    payload = Json::parse(to_text(crypto::base64url_decode(parts[1])));
  } catch (const std::exception&) {
    return refused(400, "signedData is not a valid JWT");
  }
  // The types are checked here because the get calls below stand outside the try block and would
  // throw on a mismatch.
  if (!payload.is_object() || !payload.contains("address") || !payload["address"].is_string() ||
      !payload.contains("requestId") || !payload["requestId"].is_string() || !payload.contains("nonce") ||
      !payload["nonce"].is_string() || !payload.contains("message") || !payload["message"].is_string() ||
      !payload.contains("exp") || !payload["exp"].is_number())
    return refused(400, "signedData lacks the sign-in fields");

  const auto normalized = normalize_address(payload["address"].get<std::string>());
  const auto request_key = decode_request_id(payload["requestId"].get<std::string>());
  if (!normalized || !request_key) return refused(400, "signedData lacks the sign-in fields");
  const std::string& address = *normalized;
  const std::string nonce = payload["nonce"].get<std::string>();
  const double now = wall_clock_();
  if (now > payload["exp"].get<double>()) return refused(401, "the sign-in message has expired; prepare again");

  crypto::EvmSignature wallet_signature{};
  try {
    const crypto::Bytes bytes = crypto::hex_decode(signature_hex);
    // 65 bytes are r and s at 32 each, plus one for v.
    if (bytes.size() != wallet_signature.size()) return refused(400, "signature must be 65 bytes of hex (r, s, v)");
    std::copy(bytes.begin(), bytes.end(), wallet_signature.begin());
  } catch (const std::exception&) {
    return refused(400, "signature must be 65 bytes of hex (r, s, v)");
  }
  const auto signer = crypto::recover_personal_message_signer(payload["message"].get<std::string>(), wallet_signature);
  // Compared as exact text with the lowercased address, not with the spelling in the payload.
  if (!signer || *signer != address) return refused(401, "the signature was not made by the wallet " + address);

  {
    // Looking up and marking the nonce share one lock, so of two simultaneous logins with the same
    // nonce only one succeeds.
    std::lock_guard lock(mutex_);
    const auto it = nonces_.find(nonce);
    if (it == nonces_.end()) return refused(401, "unknown or expired nonce; prepare again");
    if (it->second.used) return refused(401, "nonce already used; prepare again");
    if (now > it->second.expires_at) return refused(401, "the sign-in message has expired; prepare again");
    // Marked rather than erased, so that a second try is told the nonce was used for as long as it
    // is remembered.
    it->second.used = true;
  }
  return SignedInWallet{address, *request_key};
}

// Drops nonces from the oldest on, and stops at the first that is unexpired while the count is
// within the limit. With a limit of 2 and three live nonces, the first goes and the second ends
// the loop. Stopping early is right only because the queue is also in expiry order.
void SignInService::forget_old_nonces(double now) {
  while (!nonce_order_.empty()) {
    const auto oldest = nonces_.find(nonce_order_.front());
    if (oldest != nonces_.end()) {
      if (nonces_.size() <= max_nonces_ && now <= oldest->second.expires_at) return;
      nonces_.erase(oldest);
    }
    nonce_order_.pop_front();
  }
}

std::size_t SignInService::nonces_kept() const {
  std::lock_guard lock(mutex_);
  return nonces_.size();
}

}  // namespace campaign_desk::sandbox

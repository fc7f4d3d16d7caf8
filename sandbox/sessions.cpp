/*
 * Keeps the logins and decides whether a request may act under one. SessionRegistry::create stores
 * a Session under a fresh token; bearer_token extracts such a token from a request, find turns it
 * back into the Session, and check_request_signature verifies the request with that session's key.
 * The registry's lock guards the token map, while each Session has its own mutex for its seen
 * request ids, so claiming an id does not hold up lookups. Sessions are shared pointers, so one
 * that is revoked or swept stays valid for a caller already holding it.
 */
#include "sandbox/sessions.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/json.h"
#include "common/json_forms.h"
#include "common/text.h"
#include "exchange/crypto/base64.h"

namespace campaign_desk::sandbox {
namespace {

// Least time between two scans of a session's seen ids, so that not every request pays for one.
constexpr double kCleanupEverySeconds = 10;
constexpr std::uint64_t kSweepEveryLogins = 256;

std::optional<crypto::Ed25519Signature> decode_signature(const std::string& text) {
  try {
    const crypto::Bytes bytes = crypto::base64_decode(text);
    crypto::Ed25519Signature signature{};
    // The exact size matters: the copy below goes into a fixed array and would overrun it with
    // longer input.
    if (bytes.size() != signature.size()) return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), signature.begin());
    return signature;
  } catch (const std::exception&) {
    // Undecodable text counts as no signature, so callers have one failure to handle.
    return std::nullopt;
  }
}

}  // namespace

Session::Session(std::string address, const crypto::Ed25519PublicKey& request_key, double expires_at)
    : address_(std::move(address)), request_key_(request_key), expires_at_(expires_at) {}

bool Session::claim_request_id(const std::string& request_id, double now, double keep_seconds) {
  std::lock_guard lock(mutex_);
  // Runs only when an id is claimed, so an id may be remembered longer than asked, but not
  // shorter.
  if (now - last_cleanup_ >= kCleanupEverySeconds) {
    last_cleanup_ = now;
    for (auto it = seen_.begin(); it != seen_.end();) it = now > it->second ? seen_.erase(it) : std::next(it);
  }
  // emplace leaves an existing entry and its time untouched and reports false, which is the replay
  // answer.
  return seen_.emplace(request_id, now + keep_seconds).second;
}

std::string random_url_token(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  // RAND_bytes returns 1 only on success; otherwise the buffer must not become a token.
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    throw std::runtime_error("no random bytes for a token");
  return crypto::base64url_encode(random.data(), random.size());
}

// The key is new for each registry and the sessions live in memory, so tokens do not outlast the
// registry.
SessionRegistry::SessionRegistry() : token_key_(crypto::Ed25519SigningKey::generate()) {}

std::string SessionRegistry::create(std::string address, const crypto::Ed25519PublicKey& request_key,
                                    double expires_at, double now) {
  Json claims = Json::object();
  claims["sub"] = address;
  claims["iat"] = static_cast<std::int64_t>(std::floor(now));
  // Rounded down so that the client does not count on a token longer than find accepts it: 1000.7
  // is published as 1000.
  claims["exp"] = static_cast<std::int64_t>(std::floor(expires_at));
  claims["jti"] = random_url_token(16);
  const std::string signing_input = crypto::base64url_encode(std::string_view(R"({"alg":"EdDSA","typ":"JWT"})")) +
                                    "." + crypto::base64url_encode(std::string_view(dump_compact(claims)));
  const auto signature = token_key_.sign(signing_input);
  std::string token = signing_input + "." + crypto::base64url_encode(signature.data(), signature.size());
  auto session = std::make_shared<Session>(std::move(address), request_key, expires_at);
  std::unique_lock lock(mutex_);
  // On the 256th, 512th and so on login, the whole map is swept while the exclusive lock is held.
  if (++created_ % kSweepEveryLogins == 0)  // expired logins go now and then
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second->expires_at() < now; });
  sessions_[token] = std::move(session);
  return token;
}

std::shared_ptr<Session> SessionRegistry::find(const std::string& token, double now) const {
  std::shared_lock lock(mutex_);
  const auto it = sessions_.find(token);
  // An expired entry is only hidden here; the shared lock does not allow erasing, which is left to
  // create.
  if (it == sessions_.end() || now > it->second->expires_at()) return nullptr;
  return it->second;
}

std::size_t SessionRegistry::revoke_wallet(const std::string& address) {
  std::unique_lock lock(mutex_);
  return std::erase_if(sessions_, [&](const auto& entry) { return iequals(entry.second->address(), address); });
}

std::size_t SessionRegistry::size() const {
  std::shared_lock lock(mutex_);
  return sessions_.size();
}

std::optional<std::string> bearer_token(const RecordedRequest& request) {
  const std::string value = request.header("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // `<=` also refuses a prefix with no token after it. The match is case-sensitive.
  if (value.size() <= kPrefix.size() || value.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return value.substr(kPrefix.size());
}

// Format and time are checked first, then the signatures, and the id is claimed last. Ids are kept
// for two windows and a second because a timestamp may run ahead: with a window of 5, a request
// stamped 100 passes from 95 to 105, and its id is kept for 11 seconds.
std::optional<std::string> check_request_signature(Session& session, const RecordedRequest& request, double now,
                                                   double window_seconds) {
  static constexpr const char* kHeaders[] = {"x-request-sign-version", "x-request-id", "x-request-timestamp",
                                             "x-body-signature", "x-request-signature"};
  for (const char* name : kHeaders)
    if (request.header(name).empty()) return std::string("missing signature header ") + name;

  if (request.header("x-request-sign-version") != "v1") return "x-request-sign-version must be v1";
  const std::string request_id = request.header("x-request-id");
  if (request_id.size() > 128) return "x-request-id is too long";
  const std::string timestamp = request.header("x-request-timestamp");
  // With the length capped here and only digits let through below, stod can neither throw nor
  // overflow.
  if (timestamp.size() > 16) return "x-request-timestamp must be milliseconds since the epoch";
  for (const char c : timestamp)
    if (!std::isdigit(static_cast<unsigned char>(c))) return "x-request-timestamp must be milliseconds since the epoch";
  if (std::fabs(std::stod(timestamp) / 1000.0 - now) > window_seconds)
    return "x-request-timestamp is outside the allowed window of " + std::to_string(static_cast<int>(window_seconds)) +
           " s";

  const auto body_signature = decode_signature(request.header("x-body-signature"));
  if (!body_signature || !crypto::ed25519_verify(session.request_key(), request.body, *body_signature))
    return "x-body-signature does not match the body";
  const auto request_signature = decode_signature(request.header("x-request-signature"));
  // Uses the header texts and the body exactly as received; reformatting any of them would break
  // the signature.
  const std::string signed_text = "v1," + request_id + "," + timestamp + "," + request.body;
  if (!request_signature || !crypto::ed25519_verify(session.request_key(), signed_text, *request_signature))
    return "x-request-signature does not match the request";

  // Only a correctly signed request may use up its id.
  if (!session.claim_request_id(request_id, now, 2 * window_seconds + 1)) return "x-request-id already used (replay)";
  return std::nullopt;
}

}  // namespace campaign_desk::sandbox

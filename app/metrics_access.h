#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "app/metrics_web_config.h"

namespace boost::asio::ssl {
class context;
}

namespace campaign_desk::app {

// Whether `password` is the one `hash` (bcrypt: $2a$, $2b$ or $2y$) was made
// of. libxcrypt does the hashing; the results are compared in constant time.
bool bcrypt_matches(std::string_view password, const std::string& hash);

// A new bcrypt hash ($2b$, a fresh salt) of `password` at `cost` (4 to 31).
std::string bcrypt_hash(std::string_view password, int cost);

// The users of a web configuration's basic_auth_users and the check of an
// Authorization header against them. bcrypt takes tens of milliseconds by
// design, so a pair that passed once is remembered (as a keyed hash, never as
// the password) and a scrape every few seconds does not pay it again. A name
// that is not a user costs as much as a wrong password, so timing does not
// tell which names exist.
class BasicAuthUsers {
 public:
  explicit BasicAuthUsers(std::map<std::string, std::string> users);

  // A header that passed before; cheap.
  bool admitted_before(std::string_view authorization) const;
  // "Basic base64(name:password)" with a user's password; takes bcrypt's time
  // when the pair is new. Thread-safe.
  bool admits(std::string_view authorization) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  Digest digest_of(std::string_view authorization) const;

  const std::map<std::string, std::string> users_;
  std::string decoy_hash_;  // checked for a name that is not a user
  std::array<unsigned char, 32> cache_key_{};
  mutable std::mutex mutex_;
  mutable std::set<Digest> admitted_;
};

// A bearer token ("Authorization: Bearer TOKEN"), the way Prometheus's
// `authorization: {credentials_file: ...}` sends one. Only a keyed hash of
// it is kept, and a token given is compared with it in constant time.
class BearerToken {
 public:
  explicit BearerToken(std::string_view token);
  bool admits(std::string_view authorization) const;

 private:
  using Digest = std::array<unsigned char, 32>;
  Digest digest_of(std::string_view token) const;

  std::array<unsigned char, 32> key_{};
  Digest digest_{};
};

// The token of a file that only its owner may read (a secret, unlike the
// web configuration's hashes): its first line, at least 16 characters.
// Throws MetricsWebConfigError naming the file and the fault.
std::shared_ptr<const BearerToken> read_bearer_token_file(const std::filesystem::path& file);

// What a request to the endpoint must get through: TLS, when a certificate
// is given, and a login (a user's password or the bearer token), when
// either is.
struct MetricsAccess {
  std::shared_ptr<boost::asio::ssl::context> tls;  // nothing: plain HTTP
  std::shared_ptr<const BasicAuthUsers> users;     // nothing: no password login
  std::shared_ptr<const BearerToken> bearer;       // nothing: no token login

  bool needs_login() const { return users || bearer; }
};

// The access a web configuration asks for, its certificate and key loaded;
// throws MetricsWebConfigError when they cannot be.
MetricsAccess metrics_access(const MetricsWebConfig& config);

}  // namespace campaign_desk::app

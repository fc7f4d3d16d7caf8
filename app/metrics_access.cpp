/*
 * Decides whether an Authorization header may pass, and loads the files that this and TLS depend
 * on. A Basic header is first looked up, as a keyed digest, among those that passed before; only a
 * miss is parsed and put through bcrypt, and a success adds its digest. A Bearer header is
 * compared by digest with the one kept. Each object draws its own random key, so its digests mean
 * nothing to another object. The set of admitted digests is the only state that changes after
 * construction, and a mutex guards it.
 */
#include "app/metrics_access.h"

#include <crypt.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "common/diag_log.h"
#include "exchange/crypto/base64.h"

namespace campaign_desk::app {
namespace {

namespace ssl = boost::asio::ssl;

// Remembered pairs, at most; past it the memory starts afresh.
constexpr std::size_t kAdmittedKept = 64;

// The name and password of "Basic base64(name:password)"; the scheme's name
// is case-insensitive.
struct Credentials {
  std::string name;
  std::string password;
  // Runs on each way out of a scope that holds the credentials. sodium_memzero is used because a
  // compiler may drop a plain memset on memory about to be freed.
  ~Credentials() { sodium_memzero(password.data(), password.size()); }
};

// Splits at the first colon: "ann:a:b" gives the name "ann" and the password "a:b", so a name
// cannot hold a colon. Another scheme, bad base64, a missing colon or a NUL byte gives nothing.
std::optional<Credentials> credentials_of(std::string_view authorization) {
  constexpr std::string_view kScheme = "basic ";
  // Also keeps the loop below within the header, which may be shorter than the scheme.
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return std::nullopt;
  std::string_view encoded = authorization.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  crypto::Bytes decoded;
  try {
    decoded = crypto::base64_decode(encoded);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  std::string pair(decoded.begin(), decoded.end());
  sodium_memzero(decoded.data(), decoded.size());
  const auto colon = pair.find(':');
  std::optional<Credentials> found;
  if (colon != std::string::npos && pair.find('\0') == std::string::npos) {
    found.emplace();
    found->name = pair.substr(0, colon);
    found->password = pair.substr(colon + 1);
  }
  sodium_memzero(pair.data(), pair.size());
  return found;
}

// A bcrypt hash of a random password at the users' highest cost.
std::string decoy_hash(const std::map<std::string, std::string>& users) {
  // Characters 4 and 5 of a bcrypt hash are its cost: "$2b$12$..." gives 12. With users at 8 and
  // 12 the decoy gets 12; with none above 10, or no users, it gets 10.
  int cost = 10;
  for (const auto& [name, hash] : users) cost = std::max(cost, std::stoi(hash.substr(4, 2)));
  std::array<unsigned char, 16> random{};
  randombytes_buf(random.data(), random.size());
  // Base64 keeps NUL bytes out of the password, which bcrypt_hash would refuse.
  return bcrypt_hash(crypto::base64_encode(random.data(), random.size()), cost);
}

[[noreturn]] void refuse_file(const char* key, const std::filesystem::path& file, const std::string& reason) {
  throw MetricsWebConfigError(fmt::format("tls_server_config.{} {}: {}", key, file.string(), reason));
}

std::string openssl_reason(const boost::system::system_error& error) {
  return error.code().message();
}

}  // namespace

std::string bcrypt_hash(std::string_view password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Without random bytes passed in, libxcrypt draws the salt from the system itself. It also
  // refuses a cost out of range, which ends here as invalid_argument.
  if (password.find('\0') != std::string_view::npos ||
      !crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
    throw std::invalid_argument("bcrypt: no hash of that password at that cost");
  const std::string phrase(password);
  const auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_r(phrase.c_str(), setting, data.get());
  // crypt_r reports a failure as null or as a string starting with '*', which is never a hash.
  if (!hashed || hashed[0] == '*') throw std::runtime_error("bcrypt: hashing failed");
  // `hashed` points into *data, so it is copied before that memory is wiped.
  std::string hash = hashed;
  sodium_memzero(data.get(), sizeof(crypt_data));
  return hash;
}

// The stored hash doubles as the setting: crypt_r takes the variant, cost and salt from its front
// and returns a whole hash string, equal to the stored one only for the right password.
bool bcrypt_matches(std::string_view password, const std::string& hash) {
  // crypt_r reads a C string and would stop at a NUL, so "secret\0x" would otherwise pass for
  // "secret".
  if (password.find('\0') != std::string_view::npos || !is_bcrypt_hash(hash)) return false;
  const std::string phrase(password);
  const auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_r asks
  const char* hashed = crypt_r(phrase.c_str(), hash.c_str(), data.get());
  // The lengths are compared first because sodium_memcmp reads hash.size() bytes from both sides.
  // The result is taken before the wipe below, as `hashed` lies in *data.
  const bool matches = hashed && hashed[0] != '*' && std::char_traits<char>::length(hashed) == hash.size() &&
                       sodium_memcmp(hashed, hash.data(), hash.size()) == 0;
  sodium_memzero(const_cast<char*>(phrase.data()), phrase.size());
  sodium_memzero(data.get(), sizeof(crypt_data));
  return matches;
}

// sodium_init must come before the first random bytes; it returns 1 when already initialised, so
// only a negative result is a failure. Making the decoy costs one bcrypt run here.
BasicAuthUsers::BasicAuthUsers(std::map<std::string, std::string> users) : users_(std::move(users)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  randombytes_buf(cache_key_.data(), cache_key_.size());
  decoy_hash_ = decoy_hash(users_);
}

// Covers the header as sent, so "Basic" and "basic" with the same pair are remembered apart. The
// key is fixed after construction, so no lock is needed.
BasicAuthUsers::Digest BasicAuthUsers::digest_of(std::string_view authorization) const {
  Digest digest;
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(authorization.data()),
                     authorization.size(), cache_key_.data(), cache_key_.size());
  return digest;
}

// False means only that the pair is not remembered; admits() has the final word.
bool BasicAuthUsers::admitted_before(std::string_view authorization) const {
  const Digest digest = digest_of(authorization);
  std::lock_guard lock(mutex_);
  return admitted_.count(digest) > 0;
}

// bcrypt runs outside the lock, so threads can check at the same time; two that pass the same
// header insert the same digest, which the set keeps once. A refused pair is not remembered and
// pays bcrypt at each try.
bool BasicAuthUsers::admits(std::string_view authorization) const {
  if (admitted_before(authorization)) return true;
  const auto credentials = credentials_of(authorization);
  if (!credentials) return false;
  const auto user = users_.find(credentials->name);
  const bool known = user != users_.end();
  // An unknown name goes through bcrypt too, and `known` is tested only afterwards: returning
  // earlier would show by its speed that the name does not exist.
  const bool matches = bcrypt_matches(credentials->password, known ? user->second : decoy_hash_);
  if (!known || !matches) return false;
  const Digest digest = digest_of(authorization);
  std::lock_guard lock(mutex_);
  // With 64 digests held, the next new pair empties the set first; pairs still in use then pay
  // bcrypt once more.
  if (admitted_.size() >= kAdmittedKept) admitted_.clear();
  admitted_.insert(digest);
  return true;
}

BearerToken::BearerToken(std::string_view token) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  randombytes_buf(key_.data(), key_.size());
  digest_ = digest_of(token);
}

BearerToken::Digest BearerToken::digest_of(std::string_view token) const {
  Digest digest;
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     key_.data(), key_.size());
  return digest;
}

// Needs no lock, since the key and the digest do not change after construction.
bool BearerToken::admits(std::string_view authorization) const {
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return false;
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  // Equal digests of equal length: the comparison takes the same time wherever they differ.
  const Digest given = digest_of(token);
  return sodium_memcmp(given.data(), digest_.data(), digest_.size()) == 0;
}

// The checks run from the file's kind to its content, and the first that fails is the one
// reported.
std::shared_ptr<const BearerToken> read_bearer_token_file(const std::filesystem::path& file) {
  const auto refused = [&file](const std::string& reason) {
    return MetricsWebConfigError(fmt::format("metrics bearer token file {}: {}", file.string(), reason));
  };
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) throw refused(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw refused("not a regular file");
  // A single bit for group or others is enough: 0640 is refused, 0600 and 0400 pass.
  if (status.st_mode & (S_IRWXG | S_IRWXO))
    throw refused("others than its owner may read it: chmod 600 it (it is a secret)");
  if (status.st_size > 4096) throw refused("larger than 4 KiB");
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw refused("cannot be read");
    std::getline(in, text);
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  // Judged after the trimming above, so trailing blanks and a Windows line end count neither for
  // nor against the token.
  const bool usable = text.size() >= 16 && text.find_first_of(" \t") == std::string::npos;
  auto token = usable ? std::make_shared<const BearerToken>(text) : nullptr;
  // The token object is made before this and the refusal thrown after it, so the text is wiped
  // either way.
  sodium_memzero(text.data(), text.size());
  if (!token) throw refused("its first line must be a token of at least 16 characters, without spaces");
  return token;
}

// Logins and TLS are independent: either may be absent. The bearer token is not part of this
// configuration and stays unset.
MetricsAccess metrics_access(const MetricsWebConfig& config) {
  MetricsAccess access;
  if (!config.basic_auth_users.empty()) access.users = std::make_shared<const BasicAuthUsers>(config.basic_auth_users);
  if (!config.tls) return access;

  const auto& files = *config.tls;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  // The options above turn off everything before TLS 1.2; this sets the floor, raised to 1.3 when
  // tls13_only is set.
  SSL_CTX_set_min_proto_version(context->native_handle(), files.tls13_only ? TLS1_3_VERSION : TLS1_2_VERSION);
  try {
    context->use_certificate_chain_file(files.cert_file.string());
  } catch (const boost::system::system_error& error) {
    refuse_file("cert_file", files.cert_file, openssl_reason(error));
  }
  try {
    context->use_private_key_file(files.key_file.string(), ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    refuse_file("key_file", files.key_file, openssl_reason(error));
  }
  // Needs both files loaded: it compares the key with the certificate already in the context.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1)
    refuse_file("key_file", files.key_file, "not the key of cert_file's certificate");

  struct stat key_status {};
  // Only a warning, as the key has loaded by now; a failing stat is passed over.
  if (::stat(files.key_file.c_str(), &key_status) == 0 && (key_status.st_mode & S_IROTH))
    diag::logger("metrics")->warn("{} (the endpoint's TLS key) is readable by every user: chmod o-r it",
                                  files.key_file.string());
  access.tls = std::move(context);
  return access;
}

}  // namespace campaign_desk::app

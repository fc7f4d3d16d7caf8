/*
 * Seals and opens single text values under a master key kept in a key file, and replaces that key
 * in steps. The key is loaded on first need by master_key, or by unlock when the file has a
 * passphrase, and then stays in key_. A replacement runs from begin_key_replacement to either
 * finish_key_replacement or abandon_key_replacement; in between, new values are sealed under the
 * new key while old ones still open under previous_. The mutex guards this state: public methods
 * that touch it take the lock, and the helpers they call rely on it being held.
 */
#include "accounts/key_vault.h"

#include <sodium.h>

#include <fmt/format.h>

#include "accounts/bounded_read.h"
#include "accounts/file_writing.h"
#include "accounts/secret_text.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/sodium_init.h"

namespace campaign_desk {
namespace {

constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Writes a text holding key material and wipes it, also on a failure.
template <typename Write>
void write_then_wipe(std::string& text, Write write) {
  try {
    write(text);
  } catch (...) {
    wipe(text);
    throw;
  }
  wipe(text);
}

}  // namespace

KeyVault::KeyVault(std::filesystem::path key_file) : key_file_(std::move(key_file)) { crypto::ensure_sodium(); }

KeyVault::~KeyVault() = default;

// Looks at the prefix only; a text that passes can still be refused by open.
bool KeyVault::is_sealed(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

bool KeyVault::key_file_exists() const {
  std::error_code error;
  return std::filesystem::exists(key_file_, error);
}

// Nothing means there is no file; a file that is there but cannot be used throws instead, so that
// master_key never creates a new key in its place. The text may hold the key in clear and is wiped
// whether or not it parses.
std::optional<KeyFileContent> KeyVault::read_key_file() const {
  if (!key_file_exists()) return std::nullopt;
  std::string text;
  try {
    text = read_bounded_file(key_file_);
  } catch (const InputTooLong&) {
    throw ProtectedValueError(fmt::format("无法解密：密钥文件 {} 过大，不是本程序的密钥文件", key_file_.string()));
  } catch (const std::exception&) {
    throw ProtectedValueError(fmt::format("无法解密：密钥文件 {} 无法读取", key_file_.string()));
  }
  try {
    KeyFileContent content = parse_key_file(text);
    wipe(text);
    return content;
  } catch (const KeyFileError& error) {
    wipe(text);
    throw ProtectedValueError(fmt::format("无法解密：密钥文件 {} {}", key_file_.string(), error.what()));
  }
}

void KeyVault::keep_key(crypto::LockedBytes key, const KeyFileContent& content) {
  // Opened while `key` is still a local. If the file carries a previous key that does not open,
  // the throw leaves key_ as it was, and values under the old key do not fail later without a
  // cause.
  previous_ = open_previous_key(content, key);
  if (!content.previous_key.empty() && previous_.empty())
    throw ProtectedValueError(fmt::format("无法解密：密钥文件 {} 已损坏（previous_key 打不开）", key_file_.string()));
  key_ = std::move(key);
  key_.seal_access();
  previous_.seal_access();
}

void KeyVault::create_key_file() {
  crypto::LockedBytes key(kMasterKeySize);
  crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  std::string text = plain_key_file_text(key);
  // O_EXCL: a key file that appeared meanwhile (another process) is never replaced.
  write_then_wipe(text, [&](const std::string& content) { create_file_exclusive(key_file_, content, 0600); });
}

// The reference is to key_ itself, so it may be used only while the caller holds the lock.
const crypto::LockedBytes& KeyVault::master_key(bool create) {
  if (!key_.empty()) return key_;
  std::optional<KeyFileContent> content = read_key_file();
  if (!content && create) {
    create_key_file();
    // Read back rather than taken from memory: if another process created the file first, its key
    // is the one to use.
    content = read_key_file();
  }
  if (!content) {
    throw ProtectedValueError(
        fmt::format("无法解密：密钥文件 {} 不存在（它须与账户文件放在一起）", key_file_.string()));
  }
  if (content->kind == KeyFileContent::Kind::passphrase)
    throw ProtectedValueError(fmt::format("无法解密：密钥文件 {} 有口令保护，尚未输入口令", key_file_.string()));
  keep_key(std::move(content->master_key), *content);
  return key_;
}

bool KeyVault::has_passphrase() {
  std::lock_guard lock(mutex_);
  try {
    const auto content = read_key_file();
    return content && content->kind == KeyFileContent::Kind::passphrase;
  } catch (const ProtectedValueError&) {
    // An unreadable or damaged file counts as having no passphrase here; the cause is told when
    // master_key reads the file.
    return false;
  }
}

bool KeyVault::needs_passphrase() {
  {
    // The inner scope gives the lock back before has_passphrase takes it again.
    std::lock_guard lock(mutex_);
    if (!key_.empty()) return false;
  }
  return has_passphrase();
}

bool KeyVault::unlock(std::string_view passphrase) {
  std::lock_guard lock(mutex_);
  const auto content = read_key_file();
  if (!content) throw ProtectedValueError(fmt::format("密钥文件 {} 不存在", key_file_.string()));
  // The plain key is not loaded here; master_key does that on first need.
  if (content->kind != KeyFileContent::Kind::passphrase) return true;  // nothing to unlock
  crypto::LockedBytes key = open_wrapped_key(*content, passphrase);
  if (key.empty()) return false;
  keep_key(std::move(key), *content);
  return true;
}

bool KeyVault::passphrase_opens(std::string_view passphrase) {
  std::lock_guard lock(mutex_);
  const auto content = read_key_file();
  // Tries the passphrase on the file as it is now and drops the key, so key_ stays unchanged.
  return content && content->kind == KeyFileContent::Kind::passphrase && !open_wrapped_key(*content, passphrase).empty();
}

void KeyVault::rewrite_key_file(std::string text) {
  write_then_wipe(text, [&](const std::string& bytes) { write_file_atomically(key_file_, bytes, 0600); });
}

void KeyVault::begin_key_replacement(std::optional<std::string_view> passphrase, PassphraseCost cost,
                                     bool may_create) {
  std::lock_guard lock(mutex_);
  // Also true after a restart in the middle of a replacement, as keep_key loads the previous key
  // from the file. A second replacement would push out a key that values may still need.
  if (!previous_.empty())
    throw ProtectedValueError(fmt::format("密钥文件 {} 的上一次换钥尚未完成", key_file_.string()));
  crypto::LockedBytes before;
  crypto::LockedBytes old_key;
  if (key_file_exists() || !may_create) {
    // Throws when the file has a passphrase that was not entered yet, before anything is changed.
    const crypto::LockedBytes& key = master_key(false);
    const crypto::LockedBytes::Reading reading(key);
    old_key = crypto::LockedBytes(key.view());
    std::string text = read_bounded_file(key_file_);
    before = crypto::take_into_locked(text);
  }
  crypto::LockedBytes fresh(kMasterKeySize);
  crypto_aead_xchacha20poly1305_ietf_keygen(fresh.data());
  const crypto::LockedBytes* previous = old_key.empty() ? nullptr : &old_key;
  // The file is written before the members change: if writing throws, the vault goes on with the
  // old key. The new file carries the old key sealed under the new one, so both survive a crash.
  rewrite_key_file(passphrase ? wrapped_key_file_text(fresh, *passphrase, cost, previous)
                              : plain_key_file_text(fresh, previous));
  before_replacement_ = std::move(before);
  replacing_ = true;
  key_ = std::move(fresh);
  key_.seal_access();
  previous_ = std::move(old_key);
  previous_.seal_access();
}

// To be called only when every value has been sealed again under the new key, since the old key is
// gone afterwards.
void KeyVault::finish_key_replacement() {
  std::lock_guard lock(mutex_);
  replacing_ = false;
  before_replacement_ = crypto::LockedBytes();
  if (previous_.empty()) return;
  const std::optional<KeyFileContent> content = read_key_file();
  const crypto::LockedBytes::Reading reading(key_);
  // Only the file this key came from: its previous key opens under it.
  if (!content || open_previous_key(*content, key_).empty())
    throw ProtectedValueError(fmt::format("密钥文件 {} 已被换掉，未改写", key_file_.string()));
  // previous_ is dropped only after the file is written, so after a failure old values still open
  // and the call can be repeated.
  rewrite_key_file(key_file_text_without_previous(*content));
  previous_ = crypto::LockedBytes();
}

void KeyVault::abandon_key_replacement() {
  std::lock_guard lock(mutex_);
  // Does nothing unless a replacement was begun in this object and not finished; one found in the
  // file after a restart cannot be undone, because the earlier file text is not at hand.
  if (!replacing_) return;
  if (before_replacement_.empty()) {
    // There was no key file before (a passphrase set before the first account).
    std::error_code error;
    std::filesystem::remove(key_file_, error);
    if (error) throw std::system_error(error, "cannot remove " + key_file_.string());
  } else {
    // The file goes back first. If that throws, replacing_ stays set and the call can be repeated.
    // Values sealed since the beginning are lost to the old key, so the caller must not keep them.
    write_file_atomically(key_file_, before_replacement_.view(), 0600);
  }
  key_ = std::move(previous_);  // nothing when there was no key before: made again on first need
  previous_ = crypto::LockedBytes();
  before_replacement_ = crypto::LockedBytes();
  replacing_ = false;
}

bool KeyVault::replacement_pending() {
  std::lock_guard lock(mutex_);
  return !previous_.empty();
}

std::optional<mode_t> KeyVault::loose_mode() const { return loose_file_mode(key_file_); }

// A failure is not reported; loose_mode shows whether the file is still loose.
void KeyVault::tighten_mode() {
  std::error_code error;
  std::filesystem::permissions(key_file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, error);
}

std::string KeyVault::seal(std::string_view clear, std::string_view associated_data, bool may_create) {
  std::lock_guard lock(mutex_);
  const crypto::LockedBytes& key = master_key(may_create);
  const crypto::LockedBytes::Reading reading(key);
  // Nonce, ciphertext and tag in one buffer: 10 bytes of text take 24 + 10 + 16 = 50. open needs
  // the same associated data, which ties a value to its place.
  std::string sealed(kNonceSize + clear.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, kNonceSize);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceSize, &written, bytes_of(clear), clear.size(),
                                             bytes_of(associated_data), associated_data.size(), nullptr, out,
                                             key.data());
  sealed.resize(kNonceSize + written);
  return std::string(kPrefix) + crypto::base64_encode(sealed);
}

std::string KeyVault::open(std::string_view sealed, std::string_view associated_data, bool current_key_only) {
  if (!is_sealed(sealed)) throw ProtectedValueError("加密数据格式无效");
  crypto::Bytes raw;
  try {
    raw = crypto::base64_decode(sealed.substr(kPrefix.size()));
  } catch (const std::invalid_argument&) {
    throw ProtectedValueError("加密数据格式无效");
  }
  // An empty text already takes 40 bytes. Without this check the subtraction below would wrap
  // around.
  if (raw.size() < kNonceSize + kTagSize) throw ProtectedValueError("加密数据格式无效");

  std::lock_guard lock(mutex_);
  std::string clear(raw.size() - kNonceSize - kTagSize, '\0');
  const auto opens_under = [&](const crypto::LockedBytes& key) {
    const crypto::LockedBytes::Reading reading(key);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(clear.data()), &length, nullptr,
                                                   raw.data() + kNonceSize, raw.size() - kNonceSize,
                                                   bytes_of(associated_data), associated_data.size(), raw.data(),
                                                   key.data()) != 0)
      return false;
    // Resized only on success, so the buffer still has its full size when the previous key is
    // tried.
    clear.resize(length);
    return true;
  };
  // The current key goes first. With current_key_only, a value still under the old key is refused,
  // which tells it apart from one already sealed again.
  if (opens_under(master_key(false)) || (!current_key_only && !previous_.empty() && opens_under(previous_)))
    return clear;
  sodium_memzero(clear.data(), clear.size());
  throw ProtectedValueError(
      fmt::format("无法解密：密钥文件 {} 与加密数据不匹配（或数据已损坏）", key_file_.string()));
}

}  // namespace campaign_desk

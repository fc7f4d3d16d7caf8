#include "accounts/key_vault.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "accounts/file_writing.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/sodium_init.h"

namespace campaign_desk {
namespace {

constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

KeyVault::KeyVault(std::filesystem::path key_file) : key_file_(std::move(key_file)) { crypto::ensure_sodium(); }

KeyVault::~KeyVault() {
  if (key_) sodium_memzero(key_->data(), key_->size());
}

bool KeyVault::is_sealed(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

std::optional<KeyVault::MasterKey> KeyVault::read_key_file() const {
  std::error_code error;
  if (!std::filesystem::exists(key_file_, error)) return std::nullopt;
  std::ifstream in(key_file_, std::ios::binary);
  if (!in) throw ProtectedValueError(fmt::format("无法解密：密钥文件 {} 无法读取", key_file_.string()));
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  crypto::Bytes decoded;
  try {
    decoded = crypto::base64_decode(text);
  } catch (const std::invalid_argument&) {
  }
  sodium_memzero(text.data(), text.size());
  if (decoded.size() != MasterKey{}.size()) {
    sodium_memzero(decoded.data(), decoded.size());
    throw ProtectedValueError(fmt::format("无法解密：密钥文件 {} 已损坏", key_file_.string()));
  }
  MasterKey key{};
  std::memcpy(key.data(), decoded.data(), key.size());
  sodium_memzero(decoded.data(), decoded.size());
  return key;
}

void KeyVault::create_key_file() {
  MasterKey key{};
  crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
  std::string text = crypto::base64_encode(key.data(), key.size()) + "\n";
  sodium_memzero(key.data(), key.size());
  // O_EXCL: a key file that appeared meanwhile (another process) is never replaced.
  try {
    create_file_exclusive(key_file_, text, 0600);
  } catch (...) {
    sodium_memzero(text.data(), text.size());
    throw;
  }
  sodium_memzero(text.data(), text.size());
}

const KeyVault::MasterKey& KeyVault::master_key(bool create) {
  if (key_) return *key_;
  key_ = read_key_file();
  if (!key_ && create) {
    create_key_file();
    key_ = read_key_file();
  }
  if (!key_) {
    throw ProtectedValueError(
        fmt::format("无法解密：密钥文件 {} 不存在（它须与账户文件放在一起）", key_file_.string()));
  }
  return *key_;
}

std::string KeyVault::seal(std::string_view clear, std::string_view associated_data) {
  std::lock_guard lock(mutex_);
  const MasterKey& key = master_key(true);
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

std::string KeyVault::open(std::string_view sealed, std::string_view associated_data) {
  if (!is_sealed(sealed)) throw ProtectedValueError("加密数据格式无效");
  crypto::Bytes raw;
  try {
    raw = crypto::base64_decode(sealed.substr(kPrefix.size()));
  } catch (const std::invalid_argument&) {
    throw ProtectedValueError("加密数据格式无效");
  }
  if (raw.size() < kNonceSize + kTagSize) throw ProtectedValueError("加密数据格式无效");

  std::lock_guard lock(mutex_);
  const MasterKey& key = master_key(false);
  std::string clear(raw.size() - kNonceSize - kTagSize, '\0');
  unsigned long long length = 0;
  const int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(clear.data()), &length, nullptr, raw.data() + kNonceSize,
      raw.size() - kNonceSize, bytes_of(associated_data), associated_data.size(), raw.data(), key.data());
  if (result != 0) {
    sodium_memzero(clear.data(), clear.size());
    throw ProtectedValueError(
        fmt::format("无法解密：密钥文件 {} 与加密数据不匹配（或数据已损坏）", key_file_.string()));
  }
  clear.resize(length);
  return clear;
}

}  // namespace campaign_desk

/*
 * Turns key file text into KeyFileContent and back, and does the cryptography that wraps one key
 * under a passphrase or under another key. Reading takes two steps: parse_key_file checks form,
 * sizes and cost limits, then open_wrapped_key or open_previous_key decrypts. Writing goes through
 * plain_key_file_text or wrapped_key_file_text, which choose the version by whether a previous key
 * is given. The functions work on text and buffers alone; storing the text and wiping it are left
 * to the caller.
 */
#include "accounts/key_file.h"

#include <sodium.h>

#include <charconv>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "accounts/secret_text.h"
#include "common/text.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/sodium_init.h"

namespace campaign_desk {
namespace {

// The version number follows directly, as in "v1". parse_key_file takes any text without this
// start for the oldest form, so changing it would make existing files unreadable.
constexpr std::string_view kMagic = "campaign_desk key file v";
constexpr int kVersion = 1;
constexpr int kVersionWithPrevious = 2;
// Authenticated with the sealed previous key but not stored in the file. seal_previous_key and
// open_previous_key must use the same bytes, or the opening fails.
constexpr std::string_view kPreviousKeyData = "campaign_desk key file previous key";
constexpr std::size_t kSaltSize = crypto_pwhash_SALTBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Standard Base64 (padding required) straight into `out`; false unless it
// decodes to exactly out.size() bytes.
bool decode_base64_into(std::string_view text, unsigned char* out, std::size_t size) {
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success, so trailing characters have to be caught here. A result shorter than `size` is
  // refused too.
  return end == text.data() + text.size() && length == size;
}

// For values that are not secret in themselves (salt, nonce, sealed keys); a clear master key is
// decoded straight into LockedBytes instead.
std::optional<std::string> decode_base64(std::string_view text, std::size_t size) {
  std::string out(size, '\0');
  if (!decode_base64_into(text, reinterpret_cast<unsigned char*>(out.data()), size)) return std::nullopt;
  return out;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x", an empty text and a value too large for the type all
  // give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What the sealed master key is bound to: the cost and salt, so that none of
// them can be changed without the opening failing.
std::string associated_data(const KeyFileContent& content) {
  // Version 1's label in both versions: dropping the previous key (version 2
  // to 1) keeps the sealed master key as it is.
  return fmt::format("{}{} passphrase argon2id {} {} {}", kMagic, kVersion, content.cost.opslimit,
                     content.cost.memlimit, crypto::base64_encode(content.salt));
}

// The same passphrase, salt and cost always give the same key, so all but the passphrase have to
// be stored in the file.
crypto::LockedBytes derive_key(std::string_view passphrase, const std::string& salt, PassphraseCost cost) {
  crypto::LockedBytes derived(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
  if (crypto_pwhash(derived.data(), derived.size(), passphrase.data(), passphrase.size(),
                    reinterpret_cast<const unsigned char*>(salt.data()), cost.opslimit, cost.memlimit,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("口令派生密钥失败（内存不足）");
  return derived;
}

// The version follows from the content alone: clearing previous_key is enough to turn version 2
// into version 1.
int version_of(const KeyFileContent& content) { return content.previous_key.empty() ? kVersion : kVersionWithPrevious; }

// "nonce ‖ ciphertext" of `previous` sealed under `master_key`.
std::string seal_previous_key(const crypto::LockedBytes& previous, const crypto::LockedBytes& master_key) {
  // 24 bytes of nonce, 32 of key and 16 of tag make 72, the size that parse_key_file and
  // open_previous_key demand.
  std::string sealed(kNonceSize + previous.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // A fresh nonce for each sealing, since a nonce must not repeat under one key. It is not secret
  // and stands in front of the ciphertext.
  randombytes_buf(out, kNonceSize);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceSize, &length, previous.data(), previous.size(),
                                             reinterpret_cast<const unsigned char*>(kPreviousKeyData.data()),
                                             kPreviousKeyData.size(), nullptr, out, master_key.data());
  return sealed;
}

// The "previous_key" line of a version 2 file; nothing for version 1.
std::string previous_key_line(const crypto::LockedBytes* previous, const crypto::LockedBytes& master_key) {
  // An empty buffer counts as no previous key, just like a null pointer, so callers may pass
  // either.
  if (!previous || previous->empty()) return {};
  return fmt::format("previous_key: {}\n", crypto::base64_encode(seal_previous_key(*previous, master_key)));
}

// The text of a passphrase-wrapped key file.
std::string wrapped_text(const KeyFileContent& content) {
  const auto b64 = [](const std::string& bytes) { return crypto::base64_encode(bytes); };
  const PassphraseCost cost = content.cost;
  // Only the first line has a fixed place; parse_key_file looks the others up by name. The names
  // must match the ones it asks for.
  std::string text =
      fmt::format("{}{}\nkind: passphrase\nkdf: argon2id\nsalt: {}\nopslimit: {}\nmemlimit: {}\nnonce: {}\nsealed_key: {}\n",
                  kMagic, version_of(content), b64(content.salt), cost.opslimit, cost.memlimit, b64(content.nonce),
                  b64(content.sealed_key));
  if (!content.previous_key.empty()) text += fmt::format("previous_key: {}\n", b64(content.previous_key));
  return text;
}

KeyFileContent parse_plain_v0(std::string_view text) {
  KeyFileContent content;
  content.master_key = crypto::LockedBytes(kMasterKeySize);
  // The whole text, trimmed, has to decode to exactly 32 bytes, so an empty file or one with a
  // second line of text is refused.
  if (!decode_base64_into(trim(text), content.master_key.data(), kMasterKeySize))
    throw KeyFileError("已损坏（不是本程序的密钥文件格式）");
  return content;
}

}  // namespace

PassphraseCost PassphraseCost::standard() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PassphraseCost PassphraseCost::lowest() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

// Checks the form only: a wrong passphrase or an altered sealed key shows up later, when the key
// is opened. The result holds copies, so `text` may be wiped once this returns.
KeyFileContent parse_key_file(std::string_view text) {
  crypto::ensure_sodium();
  const std::size_t line_end = text.find('\n');
  const std::string_view first = trim(text.substr(0, line_end));
  if (first.substr(0, kMagic.size()) != kMagic) return parse_plain_v0(text);

  const std::string_view version = first.substr(kMagic.size());
  const auto version_number = parse_number<int>(version);
  // An unreadable number is an empty optional, which equals neither version, so it is refused here
  // as well.
  if (version_number != kVersion && version_number != kVersionWithPrevious)
    throw KeyFileError(fmt::format("格式版本 v{} 不受支持（由更新的程序写成？）", version.substr(0, 16)));

  // The values are views into `text`. When a name occurs twice the later line wins, and names
  // nobody asks for are ignored.
  std::map<std::string, std::string_view, std::less<>> fields;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    // Split at the first colon, so "key: abc" gives "key" and "abc". Base64 contains no colon, so
    // the values stay whole.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw KeyFileError("已损坏（有一行不是“名称: 值”）");
    fields[std::string(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  const auto field = [&](std::string_view name) {
    const auto it = fields.find(name);
    if (it == fields.end()) throw KeyFileError(fmt::format("已损坏（缺少 {}）", name));
    return it->second;
  };

  KeyFileContent content;
  // The version and the line must agree both ways: version 2 without previous_key is refused, and
  // so is version 1 with it. Otherwise an unfinished replacement could pass for a finished one.
  if (version_number == kVersionWithPrevious) {
    const auto previous = decode_base64(field("previous_key"), kNonceSize + kMasterKeySize + kTagSize);
    if (!previous) throw KeyFileError("已损坏（previous_key 无效）");
    content.previous_key = *previous;
  } else if (fields.contains("previous_key")) {
    throw KeyFileError("已损坏（v1 不含 previous_key）");
  }
  const std::string_view kind = field("kind");
  if (kind == "plain") {
    content.kind = KeyFileContent::Kind::plain;
    // Decoded straight into the locked buffer, so that no further copy of the key lies in ordinary
    // memory.
    content.master_key = crypto::LockedBytes(kMasterKeySize);
    if (!decode_base64_into(field("key"), content.master_key.data(), kMasterKeySize))
      throw KeyFileError("已损坏（key 不是 32 字节的 Base64）");
    return content;
  }
  if (kind != "passphrase") throw KeyFileError("已损坏（未知的 kind）");
  content.kind = KeyFileContent::Kind::passphrase;
  if (field("kdf") != "argon2id") throw KeyFileError("已损坏（未知的 kdf）");
  const auto salt = decode_base64(field("salt"), kSaltSize);
  const auto opslimit = parse_number<std::uint64_t>(field("opslimit"));
  const auto memlimit = parse_number<std::size_t>(field("memlimit"));
  const auto nonce = decode_base64(field("nonce"), kNonceSize);
  // 32 bytes of key and 16 of tag: 48 bytes once decoded.
  const auto sealed = decode_base64(field("sealed_key"), kMasterKeySize + kTagSize);
  // Bounded cost: a damaged or hostile file must not make the program
  // allocate gigabytes or work for hours.
  const bool cost_ok = opslimit && memlimit && *opslimit >= crypto_pwhash_OPSLIMIT_MIN &&
                       *opslimit <= crypto_pwhash_OPSLIMIT_SENSITIVE && *memlimit >= crypto_pwhash_MEMLIMIT_MIN &&
                       *memlimit <= crypto_pwhash_MEMLIMIT_SENSITIVE;
  if (!salt || !nonce || !sealed || !cost_ok) throw KeyFileError("已损坏（口令参数无效）");
  content.salt = *salt;
  content.cost = {*opslimit, *memlimit};
  content.nonce = *nonce;
  content.sealed_key = *sealed;
  return content;
}

crypto::LockedBytes open_wrapped_key(const KeyFileContent& content, std::string_view passphrase) {
  if (content.kind != KeyFileContent::Kind::passphrase) throw KeyFileError("没有口令保护");
  const crypto::LockedBytes derived = derive_key(passphrase, content.salt, content.cost);
  // Rebuilt from the cost and salt just read. If either was changed in the file, the tag does not
  // match and the result is empty, as for a wrong passphrase.
  const std::string ad = associated_data(content);
  crypto::LockedBytes master(kMasterKeySize);
  unsigned long long length = 0;
  const auto* sealed = reinterpret_cast<const unsigned char*>(content.sealed_key.data());
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(master.data(), &length, nullptr, sealed, content.sealed_key.size(),
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                 reinterpret_cast<const unsigned char*>(content.nonce.data()),
                                                 derived.data()) != 0 ||
      length != kMasterKeySize)
    return {};
  return master;
}

crypto::LockedBytes open_previous_key(const KeyFileContent& content, const crypto::LockedBytes& master_key) {
  // The size check comes before any pointer arithmetic: the nonce is read from the first 24 bytes
  // and the rest is taken as ciphertext. Version 1 content has an empty previous_key and ends
  // here.
  if (content.previous_key.size() != kNonceSize + kMasterKeySize + kTagSize || master_key.size() != kMasterKeySize)
    return {};
  const auto* sealed = reinterpret_cast<const unsigned char*>(content.previous_key.data());
  crypto::LockedBytes previous(kMasterKeySize);
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(previous.data(), &length, nullptr, sealed + kNonceSize,
                                                 content.previous_key.size() - kNonceSize, 
                                                 reinterpret_cast<const unsigned char*>(kPreviousKeyData.data()),
                                                 kPreviousKeyData.size(), sealed, master_key.data()) != 0 ||
      length != kMasterKeySize)
    return {};
  return previous;
}

std::string plain_key_file_text(const crypto::LockedBytes& master_key, const crypto::LockedBytes* previous) {
  crypto::ensure_sodium();
  // Made first, because whether it is empty decides the version number in the first line.
  const std::string previous_line = previous_key_line(previous, master_key);
  std::string key = crypto::base64_encode(master_key.data(), master_key.size());
  std::string text = fmt::format("{}{}\nkind: plain\nkey: {}\n{}", kMagic,
                                 previous_line.empty() ? kVersion : kVersionWithPrevious, key, previous_line);
  // Only this Base64 copy is wiped; the returned text still holds the key in clear, and the caller
  // has to wipe it.
  wipe(key);
  return text;
}

std::string wrapped_key_file_text(const crypto::LockedBytes& master_key, std::string_view passphrase,
                                  PassphraseCost cost, const crypto::LockedBytes* previous) {
  crypto::ensure_sodium();
  KeyFileContent content;
  content.kind = KeyFileContent::Kind::passphrase;
  content.cost = cost;
  // Sealed under the master key, not the passphrase, so opening it takes the master key first.
  if (previous && !previous->empty()) content.previous_key = seal_previous_key(*previous, master_key);
  // A new salt and nonce on every call: wrapping the same key again under the same passphrase
  // gives a different text.
  content.salt.assign(kSaltSize, '\0');
  randombytes_buf(content.salt.data(), content.salt.size());
  content.nonce.assign(kNonceSize, '\0');
  randombytes_buf(content.nonce.data(), content.nonce.size());
  const crypto::LockedBytes derived = derive_key(passphrase, content.salt, cost);
  // Needs content.cost and content.salt already set, since open_wrapped_key rebuilds the same
  // bytes from the file.
  const std::string ad = associated_data(content);
  content.sealed_key.assign(master_key.size() + kTagSize, '\0');
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(content.sealed_key.data()), &length,
                                             master_key.data(), master_key.size(),
                                             reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                             reinterpret_cast<const unsigned char*>(content.nonce.data()),
                                             derived.data());
  return wrapped_text(content);
}

std::string key_file_text_without_previous(const KeyFileContent& content) {
  if (content.kind == KeyFileContent::Kind::plain) return plain_key_file_text(content.master_key);
  // Nothing is sealed again, so no passphrase is needed: salt, cost, nonce and sealed key are
  // copied as they are. Leaving previous_key empty makes the text version 1, and the sealed key
  // still opens because its associated data names version 1 in both cases.
  KeyFileContent finished;
  finished.kind = content.kind;
  finished.salt = content.salt;
  finished.cost = content.cost;
  finished.nonce = content.nonce;
  finished.sealed_key = content.sealed_key;
  return wrapped_text(finished);
}

}  // namespace campaign_desk

/*
 * Derives Ethereum addresses from private keys, and signs and checks personal messages, with
 * libsecp256k1 for the curve and Keccak-256 for the hashes. A private key is parsed into a
 * self-wiping holder for the length of one call. Signing and recovery share eip191_hash, and key
 * derivation and recovery share address_of, so a recovered signer can be compared directly with
 * the result of evm_address.
 */
#include "exchange/crypto/evm.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "exchange/crypto/hex.h"
#include "exchange/crypto/sodium_init.h"

namespace campaign_desk::crypto {
namespace {

// One context for the process, randomised once against side channels and
// read-only afterwards, which makes it safe to share between threads.
const secp256k1_context* context() {
  // The language runs this initialiser once even under concurrent first calls. If it throws, the
  // next call tries again.
  static const secp256k1_context* const instance = [] {
    ensure_sodium();
    secp256k1_context* created = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<unsigned char, 32> seed;
    randombytes_buf(seed.data(), seed.size());
    if (!secp256k1_context_randomize(created, seed.data())) throw std::runtime_error("secp256k1 context setup failed");
    sodium_memzero(seed.data(), seed.size());
    return created;
  }();
  return instance;
}

// The 32 key bytes, wiped when they go out of scope. Decoded in place: no
// other copy of the key's bytes is made, not even on a failure half-way.
class PrivateKeyBytes {
 public:
  explicit PrivateKeyBytes(std::string_view hex_text) {
    if (hex_text.size() >= 2 && hex_text[0] == '0' && (hex_text[1] == 'x' || hex_text[1] == 'X'))
      hex_text.remove_prefix(2);
    const bool all_hex = std::all_of(hex_text.begin(), hex_text.end(), [](char c) { return hex_digit_value(c) >= 0; });
    // Both checks come before the first byte is stored, so nothing of the key has been copied when
    // they throw.
    if (!all_hex || hex_text.size() % 2 != 0) throw std::invalid_argument("private key is not valid hex");
    if (hex_text.size() != bytes_.size() * 2) throw std::invalid_argument("private key must be 32 bytes of hex");
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      const int high = hex_digit_value(hex_text[2 * i]);
      const int low = hex_digit_value(hex_text[2 * i + 1]);
      bytes_[i] = static_cast<unsigned char>(high << 4 | low);
    }
    // Rejects zero and values at or above the curve order, which 32 bytes can hold.
    if (!secp256k1_ec_seckey_verify(context(), bytes_.data())) {
      // The destructor does not run for an object whose constructor throws, so the bytes are wiped
      // here by hand.
      sodium_memzero(bytes_.data(), bytes_.size());
      throw std::invalid_argument("private key is not a valid secp256k1 key");
    }
  }
  ~PrivateKeyBytes() { sodium_memzero(bytes_.data(), bytes_.size()); }
  PrivateKeyBytes(const PrivateKeyBytes&) = delete;
  PrivateKeyBytes& operator=(const PrivateKeyBytes&) = delete;

  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, 32> bytes_{};
};

std::string address_of(const secp256k1_pubkey& public_key) {
  std::array<unsigned char, 65> serialized;
  std::size_t length = serialized.size();
  secp256k1_ec_pubkey_serialize(context(), serialized.data(), &length, &public_key, SECP256K1_EC_UNCOMPRESSED);
  // Skip the 0x04 prefix; the address is the hash's last 20 bytes.
  const Keccak256Digest digest = keccak256(serialized.data() + 1, 64);
  return "0x" + hex_encode(digest.data() + 12, 20);
}

}  // namespace

std::string evm_address(std::string_view private_key_hex) {
  const PrivateKeyBytes key(private_key_hex);
  secp256k1_pubkey public_key;
  if (!secp256k1_ec_pubkey_create(context(), &public_key, key.data()))
    throw std::invalid_argument("private key is not a valid secp256k1 key");
  return address_of(public_key);
}

std::string eip55_checksum_address(std::string_view address) {
  if (address.size() != 42 || address[0] != '0' || (address[1] != 'x' && address[1] != 'X'))
    throw std::invalid_argument("an address is 0x followed by 40 hex digits");
  // The checksum hash covers the 40 digits without 0x and in lower case, so the input's own case
  // does not affect the result.
  std::string lower(address.substr(2));
  for (char& c : lower) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw std::invalid_argument("an address is 0x followed by 40 hex digits");
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // A letter is upper case where the matching nibble of the hash of the
  // lowercase hex text is 8 or more.
  const Keccak256Digest digest = keccak256(lower);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Two text characters share a hash byte, high half first: character 5 reads the low half of
    // digest[2]. Decimal digits pass through toupper unchanged.
    const int nibble = (i % 2 == 0) ? digest[i / 2] >> 4 : digest[i / 2] & 0x0f;
    if (nibble >= 8) lower[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i])));
  }
  return "0x" + lower;
}

Keccak256Digest eip191_hash(std::string_view message) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x19
  // escape. For the message "hello" the count and text are "5hello".
  std::string prefixed = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size());
  prefixed.append(message);
  return keccak256(prefixed);
}

EvmSignature sign_personal_message(std::string_view private_key_hex, std::string_view message) {
  const PrivateKeyBytes key(private_key_hex);
  const Keccak256Digest digest = eip191_hash(message);
  secp256k1_ecdsa_recoverable_signature signature;
  // A null nonce function selects RFC 6979.
  if (!secp256k1_ecdsa_sign_recoverable(context(), &signature, digest.data(), key.data(), nullptr, nullptr))
    throw std::runtime_error("secp256k1 signing failed");
  EvmSignature out;
  int recovery_id = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recovery_id, &signature);
  // The compact form fills only the first 64 bytes. Ids 0 and 1 become 27 and 28.
  out[64] = static_cast<std::uint8_t>(27 + recovery_id);
  return out;
}

// A well-formed signature of another message usually yields some other address rather than
// nothing, so the caller must compare the result with the address it expects.
std::optional<std::string> recover_personal_message_signer(std::string_view message, const EvmSignature& signature) {
  int recovery_id = signature[64];
  // Both conventions are accepted: 28 and 1 mean id 1, while 29 becomes 2 and is refused.
  if (recovery_id >= 27) recovery_id -= 27;
  if (recovery_id != 0 && recovery_id != 1) return std::nullopt;
  secp256k1_ecdsa_recoverable_signature parsed;
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &parsed, signature.data(), recovery_id))
    return std::nullopt;
  const Keccak256Digest digest = eip191_hash(message);
  secp256k1_pubkey public_key;
  if (!secp256k1_ecdsa_recover(context(), &public_key, &parsed, digest.data())) return std::nullopt;
  return address_of(public_key);
}

}  // namespace campaign_desk::crypto

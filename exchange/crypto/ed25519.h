#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "exchange/crypto/locked_bytes.h"

namespace campaign_desk::crypto {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// An Ed25519 signing key (libsodium). The secret half lives in locked memory
// kept out of core dumps and is wiped when the key goes away; copies are not
// allowed so it lives in one place only. Signing only reads the key, so one
// key may sign from several threads at once.
class Ed25519SigningKey {
 public:
  static Ed25519SigningKey generate();  // from 32 fresh random bytes
  static Ed25519SigningKey from_seed(const Ed25519Seed& seed);

  ~Ed25519SigningKey() = default;
  Ed25519SigningKey(Ed25519SigningKey&& other) noexcept = default;
  Ed25519SigningKey& operator=(Ed25519SigningKey&& other) noexcept = default;
  Ed25519SigningKey(const Ed25519SigningKey&) = delete;
  Ed25519SigningKey& operator=(const Ed25519SigningKey&) = delete;

  const Ed25519PublicKey& public_key() const { return public_key_; }

  // Detached signature (RFC 8032) over exactly these bytes.
  Ed25519Signature sign(const std::uint8_t* message, std::size_t size) const;
  Ed25519Signature sign(std::string_view message) const {
    return sign(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  }

 private:
  Ed25519SigningKey() = default;

  Ed25519PublicKey public_key_{};
  LockedBytes secret_key_;  // libsodium's form (64 bytes): seed followed by the public key
};

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message, const Ed25519Signature& signature);

}  // namespace campaign_desk::crypto

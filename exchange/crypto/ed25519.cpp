/*
 * Makes Ed25519 keys, signs and verifies with libsodium. Both ways of making a key end in
 * from_seed, which initialises libsodium, so sign does not do it again; verifying needs no key
 * object and does it itself.
 */
#include "exchange/crypto/ed25519.h"

#include <sodium.h>

#include <stdexcept>

#include "exchange/crypto/sodium_init.h"

namespace campaign_desk::crypto {

Ed25519SigningKey Ed25519SigningKey::generate() {
  ensure_sodium();
  Ed25519Seed seed;
  randombytes_buf(seed.data(), seed.size());
  Ed25519SigningKey key = from_seed(seed);
  // The seed alone can rebuild the whole key, so the stack copy is overwritten once the key
  // exists.
  sodium_memzero(seed.data(), seed.size());
  return key;
}

Ed25519SigningKey Ed25519SigningKey::from_seed(const Ed25519Seed& seed) {
  ensure_sodium();
  Ed25519SigningKey key;
  // Allocated first, because the call below writes the 64 secret bytes straight into it.
  key.secret_key_ = LockedBytes(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_seed_keypair(key.public_key_.data(), key.secret_key_.data(), seed.data()) != 0)
    throw std::runtime_error("Ed25519 key generation failed");
  return key;
}

Ed25519Signature Ed25519SigningKey::sign(const std::uint8_t* message, std::size_t size) const {
  Ed25519Signature signature;
  crypto_sign_detached(signature.data(), nullptr, message, size, secret_key_.data());
  return signature;
}

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message, const Ed25519Signature& signature) {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key.data()) == 0;
}

}  // namespace campaign_desk::crypto

/*
 * Draws random 32-byte seeds until one is accepted as a private key, and returns it as hex.
 */
#include "app/demo_wallets.h"

#include <sodium.h>

#include <stdexcept>

#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"
#include "exchange/crypto/sodium_init.h"

namespace campaign_desk::app {

std::string random_wallet_key() {
  crypto::ensure_sodium();
  for (;;) {
    unsigned char seed[32];
    randombytes_buf(seed, sizeof seed);
    std::string key = crypto::hex_encode(seed, sizeof seed);
    // Wipes the raw bytes on every pass; the hex copy in key is then the caller's to protect.
    sodium_memzero(seed, sizeof seed);
    try {
      crypto::evm_address(key);  // rejects the rare value outside the curve order
      return key;
    } catch (const std::invalid_argument&) {
    }
  }
}

}  // namespace campaign_desk::app

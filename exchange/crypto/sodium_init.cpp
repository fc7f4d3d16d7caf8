#include "exchange/crypto/sodium_init.h"

#include <sodium.h>

#include <stdexcept>

namespace campaign_desk::crypto {

void ensure_sodium() {
  // A function-local static runs sodium_init() exactly once, even when several
  // threads arrive here together.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace campaign_desk::crypto

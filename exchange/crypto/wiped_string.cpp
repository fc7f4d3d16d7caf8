/*
 * Erases secret strings with sodium_memzero, which compilers do not optimise away.
 */
#include "exchange/crypto/wiped_string.h"

#include <sodium.h>

namespace campaign_desk {

void wipe(std::string& text) {
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

}  // namespace campaign_desk

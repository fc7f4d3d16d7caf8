#include "accounts/secret_text.h"

#include <sodium.h>

namespace campaign_desk {

void wipe(std::string& text) {
  // The whole buffer, so that a shorter value written earlier leaves nothing behind.
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

SecretText::SecretText(std::string&& clear) {
  if (clear.empty()) return;
  value_ = std::make_shared<const crypto::LockedBytes>(crypto::take_into_locked(clear));
}

std::string_view SecretText::str() const { return value_ ? value_->view() : std::string_view(); }

}  // namespace campaign_desk

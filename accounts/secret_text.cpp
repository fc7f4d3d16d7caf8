/*
 * Moves a secret into locked memory once and lends out views; empty text allocates nothing.
 */
#include "accounts/secret_text.h"


namespace campaign_desk {

SecretText::SecretText(std::string&& clear) {
  if (clear.empty()) return;
  value_ = std::make_shared<const crypto::LockedBytes>(crypto::take_into_locked(clear));
}

std::string_view SecretText::str() const { return value_ ? value_->view() : std::string_view(); }

}  // namespace campaign_desk

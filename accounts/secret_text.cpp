#include "accounts/secret_text.h"

#include <sodium.h>

namespace campaign_desk {

void wipe(std::string& text) {
  // The whole buffer, so that a shorter value written earlier leaves nothing behind.
  if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
  text.clear();
}

SecretText::SecretText(std::string&& clear) {
  auto* held = new std::string(clear);
  wipe(clear);
  value_ = std::shared_ptr<const std::string>(held, [](const std::string* text) {
    auto* owned = const_cast<std::string*>(text);
    wipe(*owned);
    delete owned;
  });
}

const std::string& SecretText::str() const {
  static const std::string kEmpty;
  return value_ ? *value_ : kEmpty;
}

}  // namespace campaign_desk

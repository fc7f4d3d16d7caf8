#pragma once

#include <memory>
#include <string>

namespace campaign_desk {

// A secret held in memory (a wallet's private key): immutable, shared by the
// copies of a record instead of copied, and wiped when the last holder goes.
class SecretText {
 public:
  SecretText() = default;
  // Takes the text over and wipes what the argument held.
  explicit SecretText(std::string&& clear);
  explicit SecretText(const char* clear) : SecretText(std::string(clear)) {}

  const std::string& str() const;
  bool empty() const { return !value_ || value_->empty(); }
  friend bool operator==(const SecretText& left, const SecretText& right) { return left.str() == right.str(); }

 private:
  std::shared_ptr<const std::string> value_;
};

// Overwrites the characters of a string that held a secret.
void wipe(std::string& text);

}  // namespace campaign_desk

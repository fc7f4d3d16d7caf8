#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "exchange/crypto/locked_bytes.h"
#include "exchange/crypto/wiped_string.h"

namespace campaign_desk {

// A secret held in memory (a wallet's private key): immutable, in locked
// memory kept out of core dumps, shared by the copies of a record instead of
// copied, and wiped when the last holder goes.
class SecretText {
 public:
  SecretText() = default;
  // Takes the text over and wipes what the argument held.
  explicit SecretText(std::string&& clear);
  explicit SecretText(const char* clear) : SecretText(std::string(clear)) {}

  // Valid while this object (or a copy of it) lives.
  std::string_view str() const;
  bool empty() const { return !value_ || value_->empty(); }
  friend bool operator==(const SecretText& left, const SecretText& right) { return left.str() == right.str(); }

 private:
  std::shared_ptr<const crypto::LockedBytes> value_;
};

}  // namespace campaign_desk

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace campaign_desk::sandbox {

// A change of an account's state, carrying the record in the same form as
// the REST answers (an order, a position, or the balance). The stream side
// forwards these as "user.orders", "user.positions" and "user.balance".
struct AccountEvent {
  enum class Kind { order, position, balance };
  Kind kind = Kind::order;
  std::string address;  // lowercase wallet address
  Json record;
};

using AccountListener = std::function<void(const AccountEvent&)>;

// Listeners of account changes. Events are published after the account's
// lock is released, so a listener may call back into the sandbox.
class AccountEvents {
 public:
  std::uint64_t add(AccountListener listener);
  void remove(std::uint64_t id);
  bool empty() const;
  void publish(const std::vector<AccountEvent>& events) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, AccountListener> listeners_;
};

}  // namespace campaign_desk::sandbox

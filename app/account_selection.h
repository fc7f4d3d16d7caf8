#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_info.h"

namespace campaign_desk::app {

// An account named on the command line that the store cannot tell: none has
// it, or several share the name.
class SelectionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The wallet address of the account a user named: a wallet address (any
// letter case, "0x" optional) or an account name. Throws SelectionError.
std::string select_account(const std::vector<AccountInfo>& accounts, const std::string& selector);

// --accounts: "all" (or nothing) gives every account in store order; otherwise
// each selector's wallet, in the order given, each wallet once.
std::vector<std::string> select_accounts(const std::vector<AccountInfo>& accounts,
                                         const std::vector<std::string>& selectors);

}  // namespace campaign_desk::app

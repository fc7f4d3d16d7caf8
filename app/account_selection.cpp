/*
 * Turns the account selectors a user typed into wallet addresses taken from the stored account
 * list. select_accounts handles the list and calls select_account for each selector. That function
 * tries an exact wallet match, then an address match ignoring case, then the account name, and
 * throws SelectionError when nothing or more than one account fits.
 */
#include "app/account_selection.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "common/text.h"

namespace campaign_desk::app {
namespace {

// The unsigned char parameter matters: std::isxdigit is undefined for negative values, which a
// plain char can hold for non-ASCII names.
bool looks_like_address(const std::string& text) {
  const std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  return digits.size() == 40 &&
         std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Gives "0xAB...", "0XAB..." and "AB..." the same key, "0xab...".
std::string address_key(const std::string& text) {
  const std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  return "0x" + ascii_lower(digits);
}

}  // namespace

std::string select_account(const std::vector<AccountInfo>& accounts, const std::string& selector) {
  for (const auto& account : accounts)
    if (account.wallet_address == selector) return account.wallet_address;

  std::vector<const AccountInfo*> matches;
  if (looks_like_address(selector)) {
    for (const auto& account : accounts)
      if (ascii_lower(account.wallet_address) == address_key(selector)) matches.push_back(&account);
  }
  // Names come last, so a name that is itself 40 hex digits yields to an account with that
  // address.
  if (matches.empty()) {
    for (const auto& account : accounts)
      if (account.name == selector) matches.push_back(&account);
  }
  if (matches.empty()) throw SelectionError(fmt::format("账户不存在: {}", selector));
  if (matches.size() > 1) {
    std::string wallets;
    for (const auto* account : matches) wallets += (wallets.empty() ? "" : ", ") + account->wallet_address;
    throw SelectionError(fmt::format("“{}” 对应多个账户（{}），请用钱包地址指定", selector, wallets));
  }
  return matches.front()->wallet_address;
}

std::vector<std::string> select_accounts(const std::vector<AccountInfo>& accounts,
                                         const std::vector<std::string>& selectors) {
  std::vector<std::string> wallets;
  // "all" is special only when it stands alone; next to other selectors it is looked up as an
  // account name.
  const bool all = selectors.empty() || (selectors.size() == 1 && selectors.front() == "all");
  if (all) {
    for (const auto& account : accounts) wallets.push_back(account.wallet_address);
    return wallets;
  }
  for (const auto& selector : selectors) {
    // One bad selector throws out of the whole call, so no partial list is returned.
    const std::string wallet = select_account(accounts, selector);
    // A name and an address may lead to the same account, which is kept at its first position.
    if (std::find(wallets.begin(), wallets.end(), wallet) == wallets.end()) wallets.push_back(wallet);
  }
  return wallets;
}

}  // namespace campaign_desk::app

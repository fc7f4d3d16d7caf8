#include "accounts/account_manager.h"

namespace campaign_desk {

AccountManager::AccountManager(std::filesystem::path storage_file)
    : AccountManager(std::move(storage_file), std::make_shared<NoExchangeSessions>()) {}

AccountManager::AccountManager(std::filesystem::path storage_file, std::shared_ptr<SessionFactory> sessions)
    : store_(std::move(storage_file)), sessions_(store_, std::move(sessions)) {}

AccountManager::~AccountManager() = default;

bool AccountManager::remove_account(const std::string& wallet_address) {
  // The record goes first: a login that has not stored its session by then
  // finds no account and fails, and one that has is logged out here.
  if (!store_.remove_account(wallet_address, /*save=*/false)) return false;
  sessions_.logout_account(wallet_address);  // stops a running grinder
  store_.save_accounts();
  return true;
}

}  // namespace campaign_desk

/*
 * Runs a simulated exchange inside the program and keeps its data in a subfolder of the data
 * directory. The constructor settles that folder and creates the exchange, whose origins and CA
 * file are then handed on as exchange settings.
 */
#include "app/sandbox_mode.h"

#include <fmt/format.h>

#include "accounts/account_manager.h"
#include "accounts/data_dir.h"
#include "app/demo_wallets.h"
#include "exchange/crypto/evm.h"

namespace campaign_desk::app {

SandboxMode::SandboxMode(const std::filesystem::path& data_dir)
    : data_dir_(data_dir_within(data_dir)), exchange_(std::make_unique<sandbox::SandboxExchange>()) {
  make_private_folder(data_dir_);  // owner-only: it holds the demo accounts' keys
}

std::filesystem::path SandboxMode::data_dir_within(const std::filesystem::path& data_dir) {
  return data_dir / "sandbox";
}

SandboxMode::~SandboxMode() {
  if (exchange_) exchange_->stop();
}

ExchangeSettings SandboxMode::exchange_settings() const {
  ExchangeSettings settings;
  settings.perps_origin = exchange_->perps_origin();
  settings.offchain_origin = exchange_->offchain_origin();
  settings.ca_file = exchange_->ca_file();
  return settings;
}

int SandboxMode::add_demo_accounts_on_first_run(AccountManager& manager, bool file_existed) const {
  // Both conditions count: a user who removed every demo account still has the file, and does not
  // get them back.
  if (file_existed || !manager.get_all_accounts().empty()) return 0;
  int added = 0;
  for (int i = 1; i <= kDemoAccounts; ++i) {
    std::string key = random_wallet_key();
    const std::string wallet = crypto::eip55_checksum_address(crypto::evm_address(key));
    // Only accounts the manager accepted are counted, so the result can be below kDemoAccounts.
    if (manager.add_account(fmt::format("演示账户{}", i), wallet, key)) ++added;
  }
  return added;
}

}  // namespace campaign_desk::app

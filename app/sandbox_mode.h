#pragma once

#include <filesystem>
#include <memory>

#include "exchange/exchange_settings.h"
#include "sandbox/sandbox_exchange.h"

namespace campaign_desk {
class AccountManager;
}

namespace campaign_desk::app {

// --sandbox: the sandbox exchange in this process on free loopback ports, the
// program pointed at it, and a data folder of its own ("sandbox" inside the
// data directory) so that real accounts and demo accounts never mix.
class SandboxMode {
 public:
  static constexpr int kDemoAccounts = 3;

  explicit SandboxMode(const std::filesystem::path& data_dir);

  // The sandbox's data folder inside a data directory (not created), for
  // entries that only read or edit its accounts file.
  static std::filesystem::path data_dir_within(const std::filesystem::path& data_dir);
  ~SandboxMode();

  ExchangeSettings exchange_settings() const;
  // "<data dir>/sandbox", created.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  sandbox::SandboxExchange& exchange() { return *exchange_; }

  // On the first run (the store has no account yet and its file did not
  // exist), adds kDemoAccounts accounts with fresh random keys and saves.
  // Returns how many were added.
  int add_demo_accounts_on_first_run(AccountManager& manager, bool file_existed) const;

 private:
  std::filesystem::path data_dir_;
  std::unique_ptr<sandbox::SandboxExchange> exchange_;
};

}  // namespace campaign_desk::app

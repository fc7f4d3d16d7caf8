// A save killed at any moment leaves the old or the new complete file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "accounts/accounts_file.h"
#include "accounts/key_vault.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

TEST(CrashSafety, KilledSavesNeverLeaveAPartialFile) {
  StoreFolder folder;
  {
    const auto manager = folder.open();
    for (int i = 0; i < 50; ++i) manager->add_account("old", "0x" + std::to_string(i), kKey, "bsc", "http://u:p@h:1");
  }
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int seen_old = 0;
  int seen_new = 0;
  for (int round = 0; round < 60; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves forever, every record's name flipping between two values.
      auto manager = std::make_unique<AccountManager>(folder.file, std::make_shared<NoLogins>());
      for (bool flip = true;; flip = !flip) {
        for (const auto& account : manager->get_all_accounts())
          manager->update_account(account.wallet_address, [&](AccountInfo& held) { held.name = flip ? "new" : "old"; });
        manager->save_accounts();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    KeyVault vault(folder.key_file);
    const AccountsFileRead read = read_accounts_file(folder.file, &vault);
    ASSERT_EQ(read.outcome, AccountsFileRead::Outcome::loaded) << "round " << round << ": " << read.error;
    ASSERT_EQ(read.accounts.size(), 50u);
    const std::string name = read.accounts.front().name;
    for (const auto& account : read.accounts) {
      ASSERT_EQ(account.name, name) << "a file mixing two saves";
      ASSERT_FALSE(account.is_locked());
      ASSERT_EQ(account.private_key.str(), kKey);
    }
    (name == "new" ? seen_new : seen_old)++;
  }
  EXPECT_GT(seen_old + seen_new, 0);
}

}  // namespace
}  // namespace campaign_desk::testing

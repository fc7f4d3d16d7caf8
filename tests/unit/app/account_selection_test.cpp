// Accounts named on the command line: by wallet address in any letter case or
// by name, never a guess between two.
#include <gtest/gtest.h>

#include "app/account_selection.h"

namespace campaign_desk::app {
namespace {

std::vector<AccountInfo> store() {
  std::vector<AccountInfo> accounts(4);
  accounts[0].name = "alice";
  accounts[0].wallet_address = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
  accounts[1].name = "bob";
  accounts[1].wallet_address = "0x00000000000000000000000000000000000000b0";
  accounts[2].name = "twin";
  accounts[2].wallet_address = "0x00000000000000000000000000000000000000c0";
  accounts[3].name = "twin";
  accounts[3].wallet_address = "0x00000000000000000000000000000000000000d0";
  return accounts;
}

TEST(SelectAccount, FindsByAddressInAnyFormOrByName) {
  const auto accounts = store();
  const char* alice = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
  for (const char* selector : {"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23", "0x2C7536E3605D9C16A7A3D7B1898E529396A65C23",
                               "2c7536e3605d9c16a7a3d7b1898e529396a65c23", "alice"})
    EXPECT_EQ(select_account(accounts, selector), alice) << selector;
}

TEST(SelectAccount, RefusesUnknownAndAmbiguousNames) {
  const auto accounts = store();
  EXPECT_THROW(select_account(accounts, "carol"), SelectionError);
  EXPECT_THROW(select_account(accounts, "0x00000000000000000000000000000000000000e0"), SelectionError);
  try {
    select_account(accounts, "twin");
    FAIL() << "an ambiguous name was taken";
  } catch (const SelectionError& error) {
    EXPECT_NE(std::string(error.what()).find(accounts[3].wallet_address), std::string::npos) << error.what();
  }
  EXPECT_EQ(select_account(accounts, accounts[3].wallet_address), accounts[3].wallet_address);
}

TEST(SelectAccounts, AllInStoreOrderOrTheGivenOnesOnceEach) {
  const auto accounts = store();
  EXPECT_EQ(select_accounts(accounts, {}).size(), 4u);
  EXPECT_EQ(select_accounts(accounts, {"all"}).front(), accounts[0].wallet_address);
  EXPECT_EQ(select_accounts(accounts, {"bob", "alice", "0x00000000000000000000000000000000000000B0"}),
            (std::vector<std::string>{accounts[1].wallet_address, accounts[0].wallet_address}));
  EXPECT_THROW(select_accounts(accounts, {"bob", "nobody"}), SelectionError);
}

}  // namespace
}  // namespace campaign_desk::app

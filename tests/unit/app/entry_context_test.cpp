// The one way an entry opens the accounts store: a file that did not load is
// refused unless the entry carries on with it, and a store made without an
// exchange signs no one in.
#include "app/entry_context.h"

#include <gtest/gtest.h>

#include <fstream>

#include "accounts/account_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::app {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

class OpenStore : public ::testing::Test {
 protected:
  EntryContext context() const {
    EntryOptions options;
    options.data_dir = dir.path();
    return EntryContext(options, EntryContext::Exchange::not_needed);
  }
  testing::TempDir dir;
  ScopedPrintCapture quiet;  // the store's own messages
};

TEST_F(OpenStore, AFileThatDidNotLoadIsRefusedUnlessTheEntryCarriesOn) {
  const std::string damaged = "{\"accounts\": [";
  std::ofstream(context().accounts_file(), std::ios::binary) << damaged;

  try {
    context().open_store();
    ADD_FAILURE() << "opened";
  } catch (const UnreadableStore& error) {
    EXPECT_EQ(std::string(error.what()).rfind("账户文件无法读取（" + context().accounts_file().string() + "）：", 0), 0u)
        << error.what();
  }
  const auto carried_on = context().open_store(StoreOpening{.refuse_unreadable = false});
  EXPECT_FALSE(carried_on->load_problem().empty());
  EXPECT_TRUE(carried_on->get_all_accounts().empty());
}

TEST_F(OpenStore, AStoreWithoutAnExchangeKeepsAccountsButSignsNoOneIn) {
  {
    const auto store = context().open_store();
    ASSERT_TRUE(store->add_account("alpha", kWallet, kKey));
  }
  const auto store = context().open_store();
  ASSERT_EQ(store->get_all_accounts().size(), 1u);
  const LoginResult login = store->authenticate_account(kWallet);
  EXPECT_FALSE(login.success);
  EXPECT_NE(login.error.find("without an exchange"), std::string::npos) << login.error;
  EXPECT_EQ(login.error.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace campaign_desk::app

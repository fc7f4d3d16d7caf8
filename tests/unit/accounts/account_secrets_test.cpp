// How a record's secrets are written into the accounts file, on one record
// and its key file alone (no accounts file).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "accounts/account_secrets.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kOtherKey = "8da4ef21b864d2cc526dbdb2a120bd2874c36c9d0a1fb7f8c63d7f7a8b41de8f";

// The form written last is reused only while it still holds the record's
// value: a key or proxy changed in place is sealed anew (never the stale
// form), and while the key at hand must not seal, the unchanged values still
// write and a changed one is refused.
TEST(AccountSecrets, AWrittenSecretFollowsItsClearValue) {
  TempDir dir;
  AccountSecrets secrets(std::filesystem::path(dir.path()) / "accounts.key");
  AccountInfo account;
  account.wallet_address = kWallet;
  account.private_key = SecretText(kKey);
  account.proxy = "socks5://trader:secret@127.0.0.1:1080";
  const auto opened = [&](const Json& sealed) {
    return secrets.vault().open(sealed.get<std::string>(), kWallet);
  };

  const Json first = secrets.file_dict(account, "");
  ASSERT_TRUE(KeyVault::is_sealed(first["private_key"].get<std::string>()));
  ASSERT_TRUE(KeyVault::is_sealed(first["proxy"].get<std::string>()));
  EXPECT_EQ(secrets.file_dict(account, ""), first) << "unchanged: the same bytes again";

  account.private_key = SecretText(kOtherKey);
  const Json changed_key = secrets.file_dict(account, "");
  EXPECT_EQ(opened(changed_key["private_key"]), kOtherKey);
  EXPECT_EQ(changed_key["proxy"], first["proxy"]);

  account.proxy = "socks5://trader:other@127.0.0.1:1080";
  const Json changed_proxy = secrets.file_dict(account, "");
  EXPECT_EQ(opened(changed_proxy["proxy"]), "socks5://trader:other@127.0.0.1:1080");
  EXPECT_EQ(changed_proxy["private_key"], changed_key["private_key"]);

  const std::string trouble = "another account needs another key";
  EXPECT_EQ(secrets.file_dict(account, trouble), changed_proxy) << "nothing new to seal: no refusal";
  account.private_key = SecretText(kKey);
  try {
    secrets.file_dict(account, trouble);
    ADD_FAILURE() << "a changed key was sealed while the key at hand must not seal";
  } catch (const KeyNotAtHand& refused) {
    EXPECT_EQ(std::string(refused.what()), trouble);
  }
}

}  // namespace
}  // namespace campaign_desk::testing

// Secrets at rest: what the accounts file and its key file hold, and what
// happens when a sealed value cannot be opened or the file cannot be loaded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "accounts/key_vault.h"
#include "common/console_output.h"
#include "tests/support/log_capture.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

// Kept without a 0x prefix, so one text search for it also finds the prefixed form that a second
// account is given below.
constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
constexpr const char* kProxyPassword = "pa55-w0rd!";

std::string proxy_with_password() { return std::string("socks5://trader:") + kProxyPassword + "@127.0.0.1:1080"; }

// Masking with 0777 drops the file type bits, so a regular file of mode 0100600 compares as 0600.
// The struct starts zeroed, so a path that cannot be read gives 0 and fails a comparison with
// 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(KeyProtection, SavedFileHoldsNoSecretInClearAndBothFilesAreOwnerOnly) {
  StoreFolder folder;
  auto manager = folder.open();
  ASSERT_TRUE(manager->add_account("a", kWallet, kKey, "bsc", proxy_with_password()));
  ASSERT_TRUE(manager->add_account("b", "0xB", std::string("0x") + kKey, "bsc", "http://127.0.0.1:3128"));
  // Nothing calls save_accounts() here: add_account() is expected to have written the file itself.
  const std::string written = read_bytes(folder.file);
  EXPECT_EQ(written.find(kKey), std::string::npos);
  EXPECT_EQ(written.find(kProxyPassword), std::string::npos);
  EXPECT_EQ(written.find("trader"), std::string::npos) << "the whole proxy URL with credentials is sealed";
  EXPECT_NE(written.find("http://127.0.0.1:3128"), std::string::npos) << "a proxy without credentials stays readable";
  EXPECT_EQ(mode_of(folder.file), 0600u);
  EXPECT_EQ(mode_of(folder.key_file), 0600u);

  // Read back, the secrets open again.
  manager = folder.open();
  const auto account = manager->get_account(kWallet);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->private_key.str(), kKey);
  EXPECT_EQ(account->proxy, proxy_with_password());
  EXPECT_FALSE(account->is_locked());
}

TEST(KeyProtection, PlainFileLoadsAndIsProtectedAtItsNextSave) {
  StoreFolder folder;
  write_bytes(folder.file, Json::array({Json{{"name", "a"},
                                             {"wallet_address", kWallet},
                                             {"private_key", kKey},
                                             {"proxy", proxy_with_password()}}})
                               .dump());
  const auto manager = folder.open();
  EXPECT_EQ(manager->get_account(kWallet)->private_key.str(), kKey);
  // This check has to come before the save below, since sealing the two secrets is what brings the
  // key file into being.
  EXPECT_FALSE(std::filesystem::exists(folder.key_file)) << "the key file is made on first need, not on reading";
  manager->save_accounts();
  const std::string written = read_bytes(folder.file);
  EXPECT_EQ(written.find(kKey), std::string::npos);
  EXPECT_EQ(written.find(kProxyPassword), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder.key_file));
}

// A sealed value that cannot be opened is kept: the account loads locked, its
// login fails with the cause, and every save writes the stored text back.
class LockedValues : public ::testing::Test {
 protected:
  // Leaves one account with two sealed values, its private key and its proxy URL. Each test then
  // spoils the key file before it opens the store again.
  void SetUp() override {
    auto manager = folder.open();
    ASSERT_TRUE(manager->add_account("a", kWallet, kKey, "bsc", proxy_with_password()));
    original = read_bytes(folder.file);
  }

  // Scans the raw file text instead of loading it, so the result does not depend on whether the
  // values can be opened. Values come in file order, and a comparison of two results therefore
  // covers both text and order.
  std::vector<std::string> sealed_values() const {
    std::vector<std::string> values;
    const std::string text = read_bytes(folder.file);
    const std::regex sealed("enc:v1:[A-Za-z0-9+/=]+");
    for (std::sregex_iterator it(text.begin(), text.end(), sealed), end; it != end; ++it)
      values.push_back(it->str());
    return values;
  }

  // One key file: while a value cannot be opened, no new secret is sealed
  // (under another key, or a new one), and the refusal says what to do.
  // `key_file_usable`: whether the key file at hand can seal once the locked
  // values are forgotten (a damaged one is never replaced).
  void expect_locked_and_kept(const std::string& cause, bool key_file_usable = true) {
    // Read before the store is opened, because the adds further down rewrite the file.
    const std::vector<std::string> before = sealed_values();
    // The count guards the later comparison: two empty lists would also be equal.
    ASSERT_EQ(before.size(), 2u);
    const bool key_file_existed = std::filesystem::exists(folder.key_file);
    const std::string key_file_before = key_file_existed ? read_bytes(folder.key_file) : "";
    // Capturing starts before the store opens, so the last check, that the private key is never
    // printed, covers loading, login and the refusals as well.
    ScopedPrintCapture printed;
    const auto manager = folder.open();
    const auto account = manager->get_account(kWallet);
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->is_locked());
    // The cause is the part that differs between the tests: 不匹配 (does not match), 不存在 (does not
    // exist) or 已损坏 (damaged). The key file's path is expected in all three.
    EXPECT_NE(account->locked_reason.find(cause), std::string::npos) << account->locked_reason;
    EXPECT_NE(account->locked_reason.find(folder.key_file.string()), std::string::npos) << account->locked_reason;

    const LoginResult login = manager->authenticate_account(kWallet);
    EXPECT_FALSE(login.success);
    EXPECT_NE(login.error.find(cause), std::string::npos) << login.error;
    EXPECT_EQ(manager->session_count(), 0u);

    // Two rounds, one with only a private key and one with only a proxy that carries a password,
    // so each kind of secret has to be refused by itself.
    for (const auto& [key, proxy] : {std::pair<std::string, std::string>{kKey, ""}, {"", proxy_with_password()}}) {
      try {
        manager->add_account("b", "0xB", key, "bsc", proxy);
        ADD_FAILURE() << "a secret was sealed while another key's values are locked";
      } catch (const KeyNotAtHand& refused) {
        const std::string text = refused.what();
        EXPECT_NE(text.find(folder.key_file.string()), std::string::npos) << text;
        EXPECT_NE(text.find("campaign_desk accounts forget-locked"), std::string::npos) << text;
      }
    }
    // A refused add must leave no half-made account behind.
    EXPECT_FALSE(manager->get_account("0xB"));
    // This add also writes the file, so the checks after it look at the result of a real save made
    // while the values are locked.
    EXPECT_TRUE(manager->add_account("c", "0xC", "")) << "an account without secrets needs no key";
    EXPECT_EQ(std::filesystem::exists(folder.key_file), key_file_existed) << "no new key file beside the locked values";
    if (key_file_existed) {
      EXPECT_EQ(read_bytes(folder.key_file), key_file_before);
    }
    EXPECT_EQ(sealed_values(), before) << "the locked values are written back as they were";

    // Forgetting them drops the values (the account stays), and the store
    // needs one key again.
    const std::vector<AccountInfo> forgotten = manager->forget_locked_values();
    // One entry for each account, not for each value: both sealed values belonged to this wallet.
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(forgotten[0].wallet_address, kWallet);
    // Reads the disk again with no save in between, so forgetting must itself have written the
    // file.
    EXPECT_TRUE(sealed_values().empty());
    const auto bare = manager->get_account(kWallet);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->is_locked());
    EXPECT_TRUE(bare->private_key.empty());
    EXPECT_TRUE(bare->proxy.empty());
    EXPECT_TRUE(manager->key_trouble().empty());
    if (key_file_usable) {
      // The same wallet and key that were refused above. With a foreign key file the new value is
      // sealed under that key; with a missing one, this is the first need that creates a key file.
      ASSERT_TRUE(manager->add_account("b", "0xB", kKey));
      const auto reopened = folder.open();
      EXPECT_EQ(reopened->get_account("0xB")->private_key.str(), kKey);
      EXPECT_FALSE(reopened->get_account("0xB")->is_locked());
    }
    EXPECT_EQ(printed.text().find(kKey), std::string::npos);
  }

  // Every test gets its own fixture object, so a key file spoiled in one test does not reach the
  // next.
  StoreFolder folder;
  std::string original;
};

TEST_F(LockedValues, AnotherKeyFileLeavesThemLocked) {
  // The old file must go first, or the vault below would find its key and seal under it, and the
  // values would still open.
  std::filesystem::remove(folder.key_file);
  KeyVault other(folder.key_file);
  other.seal("anything", "ad");  // a new, different master key
  expect_locked_and_kept("不匹配");
}

TEST_F(LockedValues, AMissingKeyFileLeavesThemLocked) {
  // The key still exists beside the expected path, but under a name that must not be picked up.
  std::filesystem::rename(folder.key_file, folder.key_file.string() + ".moved");
  expect_locked_and_kept("不存在");
}

TEST_F(LockedValues, ADamagedKeyFileLeavesThemLocked) {
  write_bytes(folder.key_file, "not a key\n");
  expect_locked_and_kept("已损坏", false);
}

TEST(KeyVault, SealedValuesAreBoundToTheirWallet) {
  TempDir dir;
  KeyVault vault(std::filesystem::path(dir.path()) / "k.key");
  const std::string sealed = vault.seal(kKey, kWallet);
  EXPECT_TRUE(KeyVault::is_sealed(sealed));
  EXPECT_EQ(vault.open(sealed, kWallet), kKey);
  // The wallet passed to seal() must be passed to open() again, so a sealed value copied into
  // another account's entry does not open there.
  EXPECT_THROW(vault.open(sealed, "0xSomeoneElse"), ProtectedValueError);
  EXPECT_NE(vault.seal(kKey, kWallet), sealed) << "a fresh nonce each time";
  std::string damaged = sealed;
  // Base64 padding takes up at most the last two characters, so the third from the end is data.
  // Choosing B when it is already A makes sure the text really changes.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_THROW(vault.open(damaged, kWallet), ProtectedValueError);
  EXPECT_THROW(vault.open("enc:v1:!!!", kWallet), ProtectedValueError);
  // Well-formed base64, unlike the line before, but its four characters give only three bytes.
  EXPECT_THROW(vault.open("enc:v1:AAAA", kWallet), ProtectedValueError);
}

// A file that fails to load is copied aside before anything can overwrite it.
TEST(UnreadableFile, SurvivesTheStartUpSave) {
  // Three ways to fail: JSON missing its closing brace, valid JSON with no account list, and a
  // list whose leverage is a string instead of a number.
  const char* contents[] = {"{\"accounts\": [{\"name\": \"a\", \"bad\": 1}]", R"({"global_settings": {"only": 1}})",
                            R"([{"name": "a", "strategy_leverage": "5.0"}])"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    StoreFolder folder;
    write_bytes(folder.file, content);
    ScopedPrintCapture printed;
    const auto manager = folder.open();
    manager->reset_all_account_status();  // the window's start-up save

    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir.path())) {
      // rfind() with position 0 is a prefix test; whatever follows the dash is left open.
      if (entry.path().filename().string().rfind("accounts.json.unreadable-", 0) == 0) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_bytes(copies[0]), content);
    // The copy can hold the same secrets as the file it came from, so it needs the same owner-only
    // mode.
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    EXPECT_NE(printed.text().find(copies[0].string()), std::string::npos) << printed.text();
    EXPECT_EQ(Json::parse(read_bytes(folder.file))["accounts"], Json::array());
  }
}

TEST(UnreadableFile, LeftAsItWasItKeepsOneCopyAndAChangedOneGetsAnother) {
  StoreFolder folder;
  const auto copies = [&] {
    std::vector<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir.path()))
      if (entry.path().filename().string().rfind("accounts.json.unreadable-", 0) == 0)
        contents.push_back(read_bytes(entry.path()));
    // Directory order is unspecified, so the contents are sorted before they are compared.
    std::sort(contents.begin(), contents.end());
    return contents;
  };
  ScopedPrintCapture printed;
  write_bytes(folder.file, "{broken");
  folder.open();
  folder.open();  // an entry that does not write the file, run again
  // Duplicates are not merged in the list, so a second copy of the same bytes would show up as a
  // second entry.
  EXPECT_EQ(copies(), std::vector<std::string>{"{broken"});
  write_bytes(folder.file, "{broken again");
  folder.open();
  EXPECT_EQ(copies(), (std::vector<std::string>{"{broken", "{broken again"}));
}

}  // namespace
}  // namespace campaign_desk::testing

// The key file's forms (plain, passphrase-wrapped, the first bare form),
// the passphrase's life (set, change, remove, wrong), the key file's
// permissions and size, and where keys live in memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <fstream>
#include <regex>

#include "accounts/bounded_read.h"
#include "accounts/key_file.h"
#include "accounts/key_vault.h"
#include "common/console_output.h"
#include "common/process_hardening.h"
#include "exchange/crypto/base64.h"
#include "tests/support/log_capture.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
constexpr const char* kProxy = "socks5://trader:pa55-w0rd!@127.0.0.1:1080";
constexpr std::string_view kPassphrase = "correct horse battery staple";

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// The master key of a plain key file, in Base64, as the file holds it.
std::string plain_master_key(const std::string& key_file_text) {
  const std::smatch found = [&] {
    std::smatch match;
    std::regex_search(key_file_text, match, std::regex("key: ([A-Za-z0-9+/=]+)"));
    return match;
  }();
  return found.empty() ? std::string() : found[1].str();
}

// A store with one account whose key and proxy are sealed.
class KeyFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manager = folder.open();
    ASSERT_TRUE(manager->add_account("a", kWallet, kKey, "bsc", kProxy));
    master_key_b64 = plain_master_key(read_bytes(folder.key_file));
    ASSERT_FALSE(master_key_b64.empty()) << read_bytes(folder.key_file);
  }

  void expect_account_readable(AccountManager& manager) {
    const auto account = manager.get_account(kWallet);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->is_locked()) << account->locked_reason;
    EXPECT_EQ(account->private_key.str(), kKey);
    EXPECT_EQ(account->proxy, kProxy);
  }

  StoreFolder folder;
  std::string master_key_b64;
};

TEST_F(KeyFileStore, APassphraseHidesTheMasterKeyAndIsNeededToOpenTheAccounts) {
  {
    const auto manager = folder.open();
    manager->set_passphrase(kPassphrase, PassphraseCost::lowest());
  }
  const std::string wrapped = read_bytes(folder.key_file);
  EXPECT_EQ(wrapped.find(master_key_b64), std::string::npos) << "the master key is no longer in the clear";
  EXPECT_NE(wrapped.find("kind: passphrase"), std::string::npos);
  EXPECT_EQ(mode_of(folder.key_file), 0600u);
  const std::string accounts_before = read_bytes(folder.file);

  ScopedPrintCapture printed;
  const auto manager = folder.open();
  EXPECT_TRUE(manager->needs_passphrase());
  EXPECT_TRUE(manager->get_account(kWallet)->is_locked());
  EXPECT_NE(manager->key_trouble().find("口令"), std::string::npos) << manager->key_trouble();
  EXPECT_THROW(manager->forget_locked_values(), KeyNotAtHand) << "they would open with the passphrase";
  // Locked by its passphrase, the store writes nothing.
  manager->reset_all_account_status();
  EXPECT_EQ(read_bytes(folder.file), accounts_before);

  EXPECT_FALSE(manager->unlock_key_file("wrong horse"));
  EXPECT_TRUE(manager->needs_passphrase());
  EXPECT_EQ(read_bytes(folder.key_file), wrapped);
  EXPECT_EQ(read_bytes(folder.file), accounts_before);

  ASSERT_TRUE(manager->unlock_key_file(kPassphrase));
  EXPECT_FALSE(manager->needs_passphrase());
  expect_account_readable(*manager);
  EXPECT_TRUE(manager->key_trouble().empty());
  ASSERT_TRUE(manager->add_account("b", "0xB", kKey));  // sealed under the same master key
  EXPECT_EQ(read_bytes(folder.key_file), wrapped) << "a save never touches the key file";
  EXPECT_EQ(printed.text().find(std::string(kPassphrase)), std::string::npos);
}

// Whether the store in `folder` opens every account with `passphrase` (none:
// a plain key file).
bool opens_every_account(const StoreFolder& folder, std::optional<std::string_view> passphrase) {
  ScopedPrintCapture quiet;
  const auto manager = folder.open();
  if (manager->needs_passphrase() && (!passphrase || !manager->unlock_key_file(*passphrase))) return false;
  if (!manager->needs_passphrase() && manager->has_passphrase() != passphrase.has_value()) return false;
  const auto accounts = manager->get_all_accounts();
  return !accounts.empty() && std::all_of(accounts.begin(), accounts.end(), [](const AccountInfo& account) {
    return !account.is_locked() && account.private_key.str() == kKey;
  });
}

// Whether a key file put in place of the store's opens any of its accounts.
bool key_file_opens_any(const StoreFolder& folder, const std::string& key_file_text,
                        std::optional<std::string_view> passphrase) {
  const std::string current = read_bytes(folder.key_file);
  write_bytes(folder.key_file, key_file_text);
  bool opened = false;
  {
    ScopedPrintCapture quiet;
    const auto manager = folder.open();
    if (!manager->needs_passphrase() || (passphrase && manager->unlock_key_file(*passphrase))) {
      for (const auto& account : manager->get_all_accounts()) opened = opened || !account.is_locked();
    }
  }
  write_bytes(folder.key_file, current);
  return opened;
}

// Every passphrase step makes a fresh master key: no key file from before it
// (plain, or wrapped under an earlier passphrase) opens anything afterwards.
TEST_F(KeyFileStore, SetChangeAndRemoveLeaveNoEarlierKeyFileThatOpensAnything) {
  const std::string plain_before = read_bytes(folder.key_file);
  {
    const auto manager = folder.open();
    manager->set_passphrase("first", PassphraseCost::lowest());
    ASSERT_TRUE(manager->add_account("b", "0xB", kKey));  // added after the step
  }
  EXPECT_FALSE(key_file_opens_any(folder, plain_before, std::nullopt));
  EXPECT_TRUE(opens_every_account(folder, "first"));
  EXPECT_EQ(read_bytes(folder.key_file).rfind("campaign_desk key file v1\n", 0), 0u) << "finished: no old key inside";

  const std::string first_wrapped = read_bytes(folder.key_file);
  {
    const auto manager = folder.open();
    ASSERT_TRUE(manager->unlock_key_file("first"));
    manager->set_passphrase("second", PassphraseCost::lowest());  // change
  }
  EXPECT_FALSE(key_file_opens_any(folder, first_wrapped, "first"));
  EXPECT_FALSE(key_file_opens_any(folder, plain_before, std::nullopt));
  EXPECT_TRUE(opens_every_account(folder, "second"));
  EXPECT_FALSE(opens_every_account(folder, "first"));

  const std::string second_wrapped = read_bytes(folder.key_file);
  {
    const auto manager = folder.open();
    ASSERT_TRUE(manager->unlock_key_file("second"));
    manager->remove_passphrase();
  }
  EXPECT_FALSE(key_file_opens_any(folder, second_wrapped, "second"));
  EXPECT_NE(plain_master_key(read_bytes(folder.key_file)), master_key_b64);
  EXPECT_EQ(mode_of(folder.key_file), 0600u);
  EXPECT_EQ(mode_of(folder.file), 0600u);
  EXPECT_TRUE(opens_every_account(folder, std::nullopt));
  const auto manager = folder.open();
  expect_account_readable(*manager);
}

using Step = AccountManager::KeyReplacementStep;

// A process that ends after any step of a replacement (the steps are the
// writes) leaves a store that opens whole with the old passphrase or the new
// one; the next save finishes the replacement.
TEST_F(KeyFileStore, AReplacementCutShortAfterAnyStepOpensWithTheOldOrTheNewPassphrase) {
  const struct {
    const char* name;
    std::optional<std::string_view> old_passphrase;
    std::optional<std::string_view> new_passphrase;
  } changes[] = {{"set", std::nullopt, "new one"}, {"change", "old one", "new one"}, {"remove", "old one", std::nullopt}};
  const Step steps[] = {Step::key_file_with_both_keys, Step::accounts_sealed_anew, Step::key_file_with_new_key};
  const std::string plain = read_bytes(folder.key_file);
  const std::string accounts = read_bytes(folder.file);
  for (const auto& change : changes) {
    for (const Step step : steps) {
      SCOPED_TRACE(::testing::Message() << change.name << " cut after step " << static_cast<int>(step));
      write_bytes(folder.key_file, plain);
      write_bytes(folder.file, accounts);
      if (change.old_passphrase) folder.open()->set_passphrase(*change.old_passphrase, PassphraseCost::lowest());
      const std::string old_key_file = read_bytes(folder.key_file);

      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const auto manager = folder.open();
        if (change.old_passphrase && !manager->unlock_key_file(*change.old_passphrase)) ::_exit(3);
        manager->set_key_replacement_observer([step](Step done) {
          if (done == step) ::_exit(0);  // no unwinding, no flushing: as if the power went
        });
        if (change.new_passphrase) {
          manager->set_passphrase(*change.new_passphrase, PassphraseCost::lowest());
        } else {
          manager->remove_passphrase();
        }
        ::_exit(4);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

      const bool with_old = opens_every_account(folder, change.old_passphrase);
      const bool with_new = opens_every_account(folder, change.new_passphrase);
      // From the first step on, the key file is the new one.
      EXPECT_TRUE(with_new && !with_old) << "old " << with_old << ", new " << with_new;

      // The next save finishes the replacement: the old key file opens nothing.
      {
        ScopedPrintCapture quiet;
        const auto manager = folder.open();
        if (change.new_passphrase) {
          ASSERT_TRUE(manager->unlock_key_file(*change.new_passphrase));
        }
        manager->save_accounts();
      }
      EXPECT_EQ(read_bytes(folder.key_file).rfind("campaign_desk key file v1\n", 0), 0u);
      EXPECT_FALSE(key_file_opens_any(folder, old_key_file, change.old_passphrase));
      EXPECT_TRUE(opens_every_account(folder, change.new_passphrase));
    }
  }
}

// A replacement left half done by a process that ended is finished by the
// next one, which then makes its own.
TEST_F(KeyFileStore, AReplacementLeftHalfDoneIsFinishedBeforeTheNext) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto manager = folder.open();
    manager->set_key_replacement_observer([](Step done) {
      if (done == Step::key_file_with_both_keys) ::_exit(0);
    });
    manager->set_passphrase("second", PassphraseCost::lowest());
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string half_done = read_bytes(folder.key_file);
  ASSERT_EQ(half_done.rfind("campaign_desk key file v2\n", 0), 0u) << "the old key inside, sealed under the new";
  {
    const auto manager = folder.open();
    ASSERT_TRUE(manager->unlock_key_file("second"));
    manager->set_passphrase("third", PassphraseCost::lowest());
  }
  EXPECT_TRUE(opens_every_account(folder, "third"));
  EXPECT_FALSE(key_file_opens_any(folder, half_done, "second"));
}

// When writing the accounts file fails after the new key file was written,
// the old key file is put back: nothing changed, the old passphrase opens.
TEST_F(KeyFileStore, AFailedReplacementPutsTheOldKeyFileBack) {
  folder.open()->set_passphrase("old one", PassphraseCost::lowest());
  const std::string key_before = read_bytes(folder.key_file);
  const std::string accounts_before = read_bytes(folder.file);
  {
    const auto manager = folder.open();
    ASSERT_TRUE(manager->unlock_key_file("old one"));
    manager->set_key_replacement_observer([](Step done) {
      if (done == Step::key_file_with_both_keys) throw std::runtime_error("disk full");
    });
    EXPECT_THROW(manager->set_passphrase("new one", PassphraseCost::lowest()), std::runtime_error);
    EXPECT_EQ(read_bytes(folder.key_file), key_before);
    EXPECT_EQ(read_bytes(folder.file), accounts_before);
    // The store carries on under the old key.
    manager->set_key_replacement_observer({});
    ASSERT_TRUE(manager->add_account("b", "0xB", kKey));
  }
  EXPECT_EQ(read_bytes(folder.key_file), key_before);
  EXPECT_TRUE(opens_every_account(folder, "old one"));
  EXPECT_FALSE(opens_every_account(folder, "new one"));
}

TEST_F(KeyFileStore, TheFirstBareFormStillOpens) {
  write_bytes(folder.key_file, master_key_b64 + "\n");
  const auto manager = folder.open();
  expect_account_readable(*manager);
}

// Key files this program cannot take: the accounts load locked, adding a
// secret is refused and neither file changes.
TEST_F(KeyFileStore, AKeyFileItCannotTakeChangesNothing) {
  const struct {
    const char* name;
    std::string text;
    const char* cause;
  } cases[] = {
      {"a later version", "campaign_desk key file v3\nkind: plain\nkey: " + master_key_b64 + "\n", "v3"},
      {"a version 2 file without its previous key",
       "campaign_desk key file v2\nkind: plain\nkey: " + master_key_b64 + "\n", "previous_key"},
      {"an unknown kind", "campaign_desk key file v1\nkind: hsm\n", "已损坏"},
      {"a cost beyond the bounds",
       "campaign_desk key file v1\nkind: passphrase\nkdf: argon2id\nsalt: AAAAAAAAAAAAAAAAAAAAAA==\nopslimit: 3\n"
       "memlimit: 99999999999999\nnonce: AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nsealed_key: "
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
       "已损坏"},
      {"a short key", "campaign_desk key file v1\nkind: plain\nkey: AAAA\n", "已损坏"},
      {"too long to be a key file", std::string(8192, 'A'), "过大"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    write_bytes(folder.key_file, bad.text);
    const std::string accounts_before = read_bytes(folder.file);
    ScopedPrintCapture printed;
    const auto manager = folder.open();
    const auto account = manager->get_account(kWallet);
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->is_locked());
    EXPECT_NE(account->locked_reason.find(bad.cause), std::string::npos) << account->locked_reason;
    EXPECT_THROW(manager->add_account("b", "0xB", kKey), KeyNotAtHand);
    manager->reset_all_account_status();
    EXPECT_EQ(read_bytes(folder.key_file), bad.text);
    EXPECT_EQ(read_bytes(folder.file), accounts_before);
  }
}

TEST_F(KeyFileStore, AKeyFileOthersCanReadIsNamedAndNarrowedAtTheNextSave) {
  ::chmod(folder.key_file.c_str(), 0644);
  ScopedPrintCapture printed;
  const auto manager = folder.open();
  EXPECT_NE(printed.text().find("⚠️ 密钥文件 " + folder.key_file.string() + " 的权限是 0644"), std::string::npos)
      << printed.text();
  expect_account_readable(*manager);
  EXPECT_EQ(mode_of(folder.key_file), 0644u) << "reading changes nothing";
  manager->save_accounts();
  EXPECT_EQ(mode_of(folder.key_file), 0600u);
}

TEST(BoundedRead, RefusesInputBeyondTheBoundWithoutReadingItAll) {
  std::istringstream exact(std::string(kMaxSecretInputBytes, 'k'));
  EXPECT_EQ(read_bounded(exact, "standard input").size(), kMaxSecretInputBytes);
  std::istringstream longer(std::string(kMaxSecretInputBytes + 1, 'k'));
  EXPECT_THROW(read_bounded(longer, "standard input"), InputTooLong);
  // An endless device: refused after the bound, not read until memory runs out.
  EXPECT_THROW(read_bounded_file("/dev/zero"), InputTooLong);
}

// The process can be neither dumped nor read by another process of the
// user, and while a key is loaded it sits in locked memory.
TEST(ProcessHardening, NotDumpableNoCoreFileAndKeysInLockedMemory) {
  ASSERT_TRUE(harden_process());
  EXPECT_FALSE(process_is_dumpable());
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  EXPECT_EQ(core.rlim_cur, 0u);

  const auto locked_kib = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1L;
  };
  StoreFolder folder;
  const auto manager = folder.open();
  ASSERT_TRUE(manager->add_account("a", kWallet, kKey));
  const auto reopened = folder.open();  // the master key and the wallet key, loaded from the files
  ASSERT_EQ(reopened->get_account(kWallet)->private_key.str(), kKey);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtimes turn mlock into a no-op: nothing to see here.
  (void)locked_kib;
#else
  EXPECT_GT(locked_kib(), 0);
#endif
}

}  // namespace
}  // namespace campaign_desk::testing

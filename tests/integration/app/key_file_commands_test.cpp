// The key file from a shell: a passphrase set, given (file, environment,
// systemd credential), wrong, changed and removed; one key file for all
// accounts; secret inputs of bounded size.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>

#include "accounts/account_manager.h"
#include "common/console_output.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/log_capture.h"

namespace campaign_desk {
namespace {

using testing::ProgramResult;
using testing::test_wallet;

// Runs the accounts commands of the built program as separate processes on one temporary data
// folder, and checks exit codes, messages and the exact bytes left on disk. SetUp adds two
// accounts through the program itself, so each test starts with a plain key file and two sealed
// keys. Tests compare data_files() from before and after a command to show that a refusal wrote
// nothing, while stored_keys() opens the same store inside the test to show that the keys
// survived. What run() prints also collects in all_output, which is searched for secrets at the
// end of the passphrase test.
class KeyFileCommands : public ::testing::Test {
 protected:
  std::string data_dir() const { return dir.path() + "/data"; }
  std::filesystem::path key_file() const { return data_dir() + "/accounts.key"; }

  ProgramResult run(std::vector<std::string> args, const std::map<std::string, std::string>& environment = {},
                    std::optional<std::string> stdin_text = std::nullopt) {
    args.insert(args.begin(), testing::program_path("campaign_desk"));
    args.insert(args.end(), {"--data-dir", data_dir()});
    ProgramResult result = testing::run_program(args, dir.path(), std::move(stdin_text), std::chrono::seconds(20),
                                                environment);
    all_output += result.out + result.err;
    return result;
  }

  // The file gets mode 0600 because the program warns about key files that everyone may read. A
  // name may contain a subfolder, but that folder has to exist already, as opening a stream does
  // not create it.
  std::string write_secret(const std::string& name, const std::string& text) const {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
  }

  // Every file of the data folder, by name.
  std::map<std::string, std::string> data_files() const {
    // With names as map keys, comparing two results detects a file added, removed or changed by a
    // single byte.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // The keys as a store opened with `passphrase` reads them.
  std::vector<std::string> stored_keys(std::string_view passphrase) {
    ScopedPrintCapture quiet;
    AccountManager manager(data_dir() + "/accounts.json");
    // An empty passphrase stands for a plain key file, where there is nothing to unlock.
    if (!passphrase.empty()) {
      EXPECT_TRUE(manager.unlock_key_file(passphrase));
    }
    std::vector<std::string> keys;
    // An account whose sealed data was deleted still has an entry here, with an empty string as
    // its key.
    for (const auto& account : manager.get_all_accounts()) keys.emplace_back(account.private_key.str());
    return keys;
  }

  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
    for (int i = 1; i <= 2; ++i) {
      const auto wallet = test_wallet(i);
      const ProgramResult added = run({"accounts", "add", "--name", "w" + std::to_string(i), "--wallet", wallet.address},
                                      {}, wallet.key);
      ASSERT_EQ(added.exit_code, 0) << added.err;
      // Kept in the order of adding, because the tests compare this list directly with
      // stored_keys().
      keys.push_back(wallet.key);
    }
  }

  testing::TempDir dir;
  std::vector<std::string> keys;
  std::string all_output;
};

TEST_F(KeyFileCommands, PassphraseSetGivenWrongChangedAndRemoved) {
  const std::string plain = data_files()["accounts.key"];
  // The pattern spans the whole text, so the replacement leaves only the value after "key: ".
  // [\s\S] is used because a dot would stop at line ends. A line "key: AbC=" gives "AbC=".
  const std::string master = std::regex_replace(plain, std::regex("[\\s\\S]*key: ([A-Za-z0-9+/=]+)[\\s\\S]*"), "$1");
  ASSERT_FALSE(master.empty());

  // This file ends in a new line and the credential file below does not, yet both must open the
  // accounts: the line end is not part of the passphrase.
  const std::string first = write_secret("first", "first passphrase\n");
  ProgramResult result = run({"accounts", "passphrase", "set", "--new-passphrase-file", first});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(data_files()["accounts.key"].find(master), std::string::npos) << "the master key is no longer in clear";

  // Every source of the passphrase opens the accounts.
  const std::string credentials = dir.path() + "/credentials";
  // Has to come before write_secret(), which cannot create the folder. The program looks for
  // campaign_desk_passphrase inside the folder that CREDENTIALS_DIRECTORY names.
  std::filesystem::create_directory(credentials);
  write_secret("credentials/campaign_desk_passphrase", "first passphrase");
  const std::map<std::string, std::string> sources[] = {
      {{"CAMPAIGN_DESK_PASSPHRASE_FILE", first}}, {{"CREDENTIALS_DIRECTORY", credentials}}};
  result = run({"accounts", "list", "--passphrase-file", first});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find(test_wallet(2).address), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("⚠️"), std::string::npos) << "nothing locked: " << result.out;
  for (const auto& environment : sources) {
    result = run({"accounts", "list"}, environment);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.find("⚠️"), std::string::npos) << result.out;
  }

  // A wrong or missing passphrase: exit 2, a clear line, not one byte written.
  const auto before = data_files();
  const std::string wrong = write_secret("wrong", "not it");
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    const char* says;
  } refusals[] = {
      {{"accounts", "list", "--passphrase-file", wrong}, {}, "口令错误"},
      {{"accounts", "list"}, {{"CAMPAIGN_DESK_PASSPHRASE_FILE", wrong}}, "口令错误"},
      {{"accounts", "list"}, {}, "没有口令"},
      {{"accounts", "add", "--name", "x", "--wallet", test_wallet(3).address}, {}, "没有口令"},
      {{"accounts", "set", "w1", "--leverage", "3"}, {}, "没有口令"},
      {{"accounts", "passphrase", "remove", "--passphrase-file", wrong}, {}, "口令错误"},
      {{"--headless"}, {}, "没有口令"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.args.back());
    // The same key is on stdin for each command, so the add that must be refused has a valid key
    // and lacks only the passphrase.
    result = run(refusal.args, refusal.environment, test_wallet(3).key);
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(refusal.says), std::string::npos) << result.out << result.err;
    EXPECT_EQ(data_files(), before);
  }

  // Changed: a fresh master key, every key sealed anew under it; the key
  // file from before, with the passphrase from before, opens nothing.
  const std::string second = write_secret("second", "second passphrase");
  result = run({"accounts", "passphrase", "change", "--passphrase-file", first, "--new-passphrase-file", second});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto after = data_files();
  // Both files have to change. A new accounts.key alone could mean that the old master key was
  // merely wrapped in the new passphrase, and old copies of the key file would still work.
  EXPECT_NE(after["accounts.json"], before.at("accounts.json"));
  EXPECT_NE(after["accounts.key"], before.at("accounts.key"));
  EXPECT_EQ(after.size(), before.size()) << "no file left over";
  struct stat info {};
  EXPECT_EQ(::stat(key_file().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the rewritten key file is for
  // its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(run({"accounts", "list", "--passphrase-file", first}).exit_code, 2);
  EXPECT_EQ(stored_keys("second passphrase"), keys);
  // Puts an old key file in place, opens the store with it and expects every account to be locked,
  // then writes the current key file back, since the steps that follow depend on it.
  const auto opens_nothing = [&](const std::string& old_key_file, const std::string& passphrase) {
    const std::string current = data_files()["accounts.key"];
    std::ofstream(key_file(), std::ios::binary | std::ios::trunc) << old_key_file;
    {
      ScopedPrintCapture quiet;
      AccountManager manager(data_dir() + "/accounts.json");
      if (manager.needs_passphrase()) {
        // Unlocking must succeed: the old passphrase does fit the old file. What fails is the next
        // step, because the master key inside no longer opens the accounts.
        EXPECT_TRUE(manager.unlock_key_file(passphrase));
      }
      for (const auto& account : manager.get_all_accounts()) EXPECT_TRUE(account.is_locked()) << account.name;
    }
    std::ofstream(key_file(), std::ios::binary | std::ios::trunc) << current;
  };
  // Tries both earlier key files, the one wrapped in the first passphrase and the plain one from
  // before any passphrase was set. The plain one asks for none, so its empty argument is not used.
  opens_nothing(before.at("accounts.key"), "first passphrase");
  opens_nothing(plain, "");

  // Removed: a fresh master key again, in the plain form.
  const std::string wrapped_second = data_files()["accounts.key"];
  result = run({"accounts", "passphrase", "remove", "--passphrase-file", second});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Going back to the plain form must not bring back the first master key, which once stood on
  // disk in clear.
  EXPECT_EQ(data_files()["accounts.key"].find(master), std::string::npos);
  EXPECT_EQ(stored_keys(""), keys);
  EXPECT_EQ(run({"accounts", "list"}).exit_code, 0);
  opens_nothing(wrapped_second, "second passphrase");

  // Covers the commands run so far, refused ones included, because run() appended both output
  // streams of each.
  for (const auto& secret : {std::string("first passphrase"), std::string("second passphrase"), keys[0], keys[1]})
    EXPECT_EQ(all_output.find(secret), std::string::npos);
}

TEST_F(KeyFileCommands, OneKeyFileForEveryAccount) {
  // Leaves accounts sealed under a key that the folder no longer holds. A new key file made now
  // would split the accounts between two keys, so adding must fail.
  std::filesystem::rename(key_file(), dir.path() + "/accounts.key.elsewhere");
  const auto before = data_files();
  const auto third = test_wallet(3);
  ProgramResult result = run({"accounts", "add", "--name", "w3", "--wallet", third.address}, {}, third.key);
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  // The message has to name the missing file, for someone who can put it back, and the command
  // that gives up the locked data, for someone who cannot.
  EXPECT_NE(result.err.find(key_file().string()), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("campaign_desk accounts forget-locked"), std::string::npos) << result.err;
  EXPECT_EQ(data_files(), before) << "no new key file, nothing written";

  result = run({"accounts", "forget-locked"});  // no terminal to confirm at
  EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
  EXPECT_EQ(data_files(), before);

  // The flag replaces the confirmation that was refused above for want of a terminal.
  result = run({"accounts", "forget-locked", "--yes"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("🗑️ 已删除 2 个账户中打不开的数据"), std::string::npos) << result.out;
  result = run({"accounts", "add", "--name", "w3", "--wallet", third.address}, {}, third.key);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The first two accounts remain, without keys, and the third reads back under a new key file:
  // the same add that failed before now succeeds.
  EXPECT_EQ(stored_keys(""), (std::vector<std::string>{"", "", third.key}));
}

TEST_F(KeyFileCommands, SecretInputsBeyondAFewKilobytesAreRefused) {
  const auto before = data_files();
  const auto third = test_wallet(3);
  const std::vector<std::string> add = {"accounts", "add", "--name", "w3", "--wallet", third.address};
  // Takes the arguments by value, so the shared add command stays unchanged for the next use.
  auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // /dev/zero has no end, so reading it whole would not finish; the refusal shows that reading
  // stops at a limit.
  ProgramResult result = run(with(add, {"--key-file", "/dev/zero"}));
  EXPECT_EQ(result.exit_code, 2) << result.err;
  // The same limit applies to a key on stdin, here 65536 characters.
  result = run(add, {}, std::string(64 * 1024, 'a'));
  EXPECT_EQ(result.exit_code, 2) << result.err;
  result = run({"accounts", "list", "--passphrase-file", "/dev/zero"});
  EXPECT_EQ(result.exit_code, 0) << "a plain key file needs no passphrase: " << result.err;
  // One check after all three commands: neither the two refusals nor the listing may have touched
  // the folder.
  EXPECT_EQ(data_files(), before);

  // A key file everyone may read is used, with a warning.
  const std::string open_key = dir.path() + "/open.key";
  std::ofstream(open_key) << third.key;
  ::chmod(open_key.c_str(), 0644);
  // Mode 0644 lets group and others read the file. That is reported on stderr, but the account is
  // still added.
  result = run(with(add, {"--key-file", open_key}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("所有用户都能读取"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace campaign_desk

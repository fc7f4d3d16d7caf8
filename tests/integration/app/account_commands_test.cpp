// "campaign_desk accounts ...": accounts added, listed, configured and removed
// from a shell, keys never on the command line or in any output, and a file
// the window's AccountManager reads and writes back byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "accounts/account_manager.h"
#include "common/console_output.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/log_capture.h"

namespace campaign_desk {
namespace {

using testing::ProgramResult;
using testing::test_wallet;

constexpr const char* kProxyPassword = "pw-Secret-93";

class AccountCommands : public ::testing::Test {
 protected:
  std::string data_dir() const { return dir.path() + "/data"; }
  std::string accounts_file() const { return data_dir() + "/accounts.json"; }

  ProgramResult accounts(const std::vector<std::string>& args, std::optional<std::string> stdin_text = std::nullopt) {
    std::vector<std::string> argv = {testing::program_path("campaign_desk"), "accounts"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--data-dir", data_dir()});
    ProgramResult result = testing::run_program(argv, dir.path(), std::move(stdin_text));
    all_output += result.out + result.err;
    return result;
  }

  void write_file(const std::string& name, const std::string& text) const {
    std::ofstream(dir.path() + "/" + name) << text;
  }

  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
  }

  testing::TempDir dir;
  std::string all_output;
};

TEST_F(AccountCommands, AddListSetRemoveKeepsTheFileTheWindowWrites) {
  const auto alice = test_wallet(1);
  const auto bob = test_wallet(2);
  const auto carol = test_wallet(3);
  const std::string bob_proxy = std::string("http://desk:") + kProxyPassword + "@127.0.0.1:3128";

  // Key from standard input; the wallet typed in lower case without "0x".
  std::string typed = alice.address.substr(2);
  std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::tolower(c); });
  ProgramResult added = accounts({"add", "--name", "alice", "--wallet", typed}, "0x" + alice.key + "\n");
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  EXPECT_NE(added.out.find("✅ 账户已添加：alice"), std::string::npos) << added.out;
  EXPECT_NE(added.out.find(alice.address), std::string::npos) << added.out;

  // Key from a file, proxy with a password on the command line: added, with a warning.
  write_file("bob.key", bob.key + "\n");
  added = accounts({"add", "--name", "bob", "--wallet", bob.address, "--chain", "solana", "--proxy", bob_proxy,
                    "--key-file", dir.path() + "/bob.key"});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  EXPECT_NE(added.out.find("   📡 代理: http://127.0.0.1:3128"), std::string::npos) << added.out;
  EXPECT_NE(added.err.find("--proxy-file"), std::string::npos) << added.err;

  write_file("carol.proxy", "socks5://carol:" + std::string(kProxyPassword) + "@127.0.0.1:1080\n");
  added = accounts({"add", "--name", "carol", "--wallet", carol.address, "--proxy-file", dir.path() + "/carol.proxy"},
                   carol.key);
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;

  ProgramResult set = accounts({"set", "bob", "--order-size", "0.004", "--leverage", "7", "--close-cooldown", "150"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(set.out.find("✅ bob 策略已更新: 订单大小: 0.004 | 杠杆: 7x | 静默期: 2分钟"), std::string::npos) << set.out;
  set = accounts({"set", bob.address, "--clear", "leverage", "--bps-target", "8"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(set.out.find("✅ bob 策略已更新: 订单大小: 0.004 | BPS: 8.0 | 静默期: 2分钟"), std::string::npos) << set.out;
  set = accounts({"set", "carol", "--reorder-delay", "0"});  // present, yet shown as default
  ASSERT_EQ(set.exit_code, 0) << set.err;

  const ProgramResult list = accounts({"list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  for (const std::string& expected :
       {std::string("（3 个账户）"), alice.address, bob.address, carol.address, std::string("SOLANA"),
        std::string("http://127.0.0.1:3128"), std::string("socks5://127.0.0.1:1080"), std::string("自定义")})
    EXPECT_NE(list.out.find(expected), std::string::npos) << expected << "\n" << list.out;

  const ProgramResult removed = accounts({"remove", carol.address});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_NE(removed.out.find("🗑️ 1 个账户已删除"), std::string::npos);

  // The window's manager opens what the commands wrote, and its save writes the same bytes.
  const std::string written = testing::read_text_file(accounts_file());
  {
    ScopedPrintCapture quiet;
    AccountManager manager(accounts_file());
    const auto stored = manager.get_all_accounts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].wallet_address, alice.address);
    EXPECT_EQ(stored[0].private_key.str(), alice.key);  // "0x" dropped
    EXPECT_EQ(stored[1].private_key.str(), bob.key);
    EXPECT_EQ(stored[1].proxy, bob_proxy);
    EXPECT_EQ(stored[1].chain, "solana");
    EXPECT_EQ(stored[1].strategy_order_size, "0.004");
    EXPECT_FALSE(stored[1].strategy_leverage.has_value());
    EXPECT_EQ(stored[1].strategy_bps_target, 8.0);
    EXPECT_EQ(stored[1].strategy_close_cooldown, 150);
    manager.save_accounts();
  }
  EXPECT_EQ(testing::read_text_file(accounts_file()), written);

  const std::vector<std::string> secrets = {alice.key, bob.key, carol.key, kProxyPassword};
  EXPECT_EQ(testing::leaked(written, secrets), std::vector<std::string>{});
  EXPECT_EQ(testing::leaked(all_output, secrets), std::vector<std::string>{});
}

TEST_F(AccountCommands, RefusalsNameTheProblemAndLeaveTheFileAlone) {
  const auto alice = test_wallet(1);
  const auto other = test_wallet(9);
  ASSERT_EQ(accounts({"add", "--name", "alice", "--wallet", alice.address}, alice.key).exit_code, 0);
  const std::string before = testing::read_text_file(accounts_file());

  std::string upper_wallet = "0x" + alice.address.substr(2);
  std::transform(upper_wallet.begin() + 2, upper_wallet.end(), upper_wallet.begin() + 2,
                 [](unsigned char c) { return std::toupper(c); });
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> stdin_text;
    int exit_code;
    std::string message;
  } cases[] = {
      {"39 hex digits", {"add", "--name", "x", "--wallet", other.address.substr(0, 41)}, other.key, 2, "钱包地址格式无效"},
      {"another wallet's key", {"add", "--name", "x", "--wallet", other.address}, alice.key, 2,
       "私钥与钱包地址不匹配：此私钥属于 " + alice.address},
      {"a sandbox wallet and a wallet", {"add", "--name", "x", "--sandbox-wallet", "--wallet", other.address},
       std::nullopt, 2, "--wallet"},
      {"neither a wallet nor a sandbox wallet", {"add", "--name", "x"}, other.key, 2, "请填写所有必填字段"},
      {"key not hex", {"add", "--name", "x", "--wallet", other.address}, std::string(64, 'g'), 2, "十六进制"},
      {"no key at all", {"add", "--name", "x", "--wallet", other.address}, std::string("\n"), 2, "没有提供私钥"},
      {"the same wallet in capitals", {"add", "--name", "x", "--wallet", upper_wallet}, alice.key, 1, "钱包地址已存在"},
      {"a key on the command line", {"add", "--name", "x", "--wallet", other.address, "--key", other.key}, std::nullopt,
       2, "--key-file"},
      {"a bare key after the options", {"add", "--name", "x", "--wallet", other.address, other.key}, std::nullopt, 2,
       "--key-file"},
      {"a whole number with a point", {"set", "alice", "--leverage", "5.0"}, std::nullopt, 2, "输入无效"},
      {"a name with an escape sequence", {"add", "--name", "x\x1b[2J", "--wallet", other.address}, other.key, 2,
       "控制字符"},
      // Outside the strategy tab's ranges, or no number at all: refused, naming the setting.
      {"leverage 0", {"set", "alice", "--leverage", "0"}, std::nullopt, 2, "leverage must be from 1 to 100"},
      {"leverage beyond 64 bits", {"set", "alice", "--leverage", "18446744073709551615"}, std::nullopt, 2,
       "--leverage"},
      {"a negative size", {"set", "alice", "--order-size", "-0.01"}, std::nullopt, 2, "order_size must be from"},
      {"a size of 0", {"set", "alice", "--order-size", "0"}, std::nullopt, 2, "order_size"},
      {"a size that is no number", {"set", "alice", "--order-size", "lots"}, std::nullopt, 2, "--order-size"},
      {"a distance of nan", {"set", "alice", "--bps-target", "nan"}, std::nullopt, 2, "--bps-target"},
      {"a distance of inf", {"set", "alice", "--bps-target", "inf"}, std::nullopt, 2, "--bps-target"},
      {"a negative distance", {"set", "alice", "--bps-target", "-5"}, std::nullopt, 2, "bps_target must be from 1"},
      {"a threshold of Infinity", {"set", "alice", "--price-threshold", "Infinity"}, std::nullopt, 2,
       "--price-threshold"},
      {"a quiet period of two hours", {"set", "alice", "--close-cooldown", "7200"}, std::nullopt, 2,
       "position_close_cooldown must be from 0 to 1800"},
      {"a negative delay", {"set", "alice", "--reorder-delay", "-1"}, std::nullopt, 2, "reorder_delay"},
      {"a volatility threshold of 1e999", {"set", "alice", "--volatility-threshold", "1e999"}, std::nullopt, 2,
       "--volatility-threshold"},
      {"set and clear at once", {"set", "alice", "--leverage", "5", "--clear", "leverage"}, std::nullopt, 2, "清除"},
      {"an unknown account", {"set", "nobody", "--leverage", "5"}, std::nullopt, 2, "账户不存在: nobody"},
      {"remove an unknown wallet", {"remove", other.address}, std::nullopt, 2, "账户不存在"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = accounts(c.args, c.stdin_text);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.what << "\n" << result.out << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << "\n" << result.err;
    EXPECT_EQ(testing::read_text_file(accounts_file()), before) << c.what;
  }
  EXPECT_EQ(testing::leaked(all_output, {alice.key, other.key}), std::vector<std::string>{});
}

// --sandbox-wallet: a fresh wallet whose key is stored sealed, belongs to the
// stored address, and is shown nowhere; two such wallets differ.
TEST_F(AccountCommands, ASandboxWalletIsAddedWithAKeyNobodySees) {
  std::vector<std::string> wallets;
  for (const char* name : {"沙盒1", "沙盒2"}) {
    const ProgramResult added = accounts({"add", "--name", name, "--sandbox-wallet"});
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    EXPECT_NE(added.out.find(std::string("✅ 账户已添加：") + name), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("🧪 随机生成的新钱包"), std::string::npos) << added.out;
  }
  ScopedPrintCapture quiet;
  AccountManager store(accounts_file());
  const auto accounts_stored = store.get_all_accounts();
  ASSERT_EQ(accounts_stored.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& account : accounts_stored) {
    const std::string key(account.private_key.str());
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(crypto::eip55_checksum_address(crypto::evm_address(key)), account.wallet_address);
    EXPECT_NE(all_output.find("   地址: " + account.wallet_address), std::string::npos) << all_output;
    keys.push_back(key);
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_EQ(testing::leaked(all_output + testing::read_text_file(accounts_file()), keys), std::vector<std::string>{});
}

// A name edited into the file by hand reaches the terminal as text, never
// as the control sequence it holds.
TEST_F(AccountCommands, ListShowsControlCharactersOfAHandEditedNameAsEscapes) {
  const auto alice = test_wallet(1);
  ASSERT_EQ(accounts({"add", "--name", "alice", "--wallet", alice.address}, alice.key + "\n").exit_code, 0);
  std::string text = testing::read_text_file(accounts_file());
  const auto at = text.find("\"alice\"");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 7, "\"al\\u001b[2Jice\"");
  std::ofstream(accounts_file(), std::ios::trunc) << text;

  const ProgramResult list = accounts({"list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
  EXPECT_NE(list.out.find("al\\x1b[2Jice"), std::string::npos) << list.out;
}

TEST_F(AccountCommands, AFileThatDoesNotLoadIsNeitherListedNorWrittenOver) {
  std::filesystem::create_directories(data_dir());
  std::ofstream(accounts_file()) << "{\"accounts\": [{\"name\": \"x\", \"unknown_member\": 1}]}";
  const ProgramResult list = accounts({"list"});
  EXPECT_EQ(list.exit_code, 2);
  EXPECT_NE(list.err.find("账户文件无法读取"), std::string::npos) << list.err;

  const auto alice = test_wallet(1);
  EXPECT_EQ(accounts({"add", "--name", "alice", "--wallet", alice.address}, alice.key).exit_code, 2);
  EXPECT_EQ(testing::read_text_file(accounts_file()), "{\"accounts\": [{\"name\": \"x\", \"unknown_member\": 1}]}");
}

}  // namespace
}  // namespace campaign_desk

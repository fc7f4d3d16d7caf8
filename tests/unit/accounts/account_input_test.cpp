// What the user types for a new account, how accounts are shown, and where
// the data directory is.
#include <gtest/gtest.h>

#include <cstdlib>

#include "accounts/account_display.h"
#include "accounts/account_input.h"
#include "accounts/data_dir.h"

namespace campaign_desk {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

TEST(WalletInput, BecomesItsChecksumForm) {
  EXPECT_EQ(checksum_wallet_address("2c7536e3605d9c16a7a3d7b1898e529396a65c23"), kWallet);
  EXPECT_EQ(checksum_wallet_address("0x2C7536E3605D9C16A7A3D7B1898E529396A65C23"), kWallet);
  EXPECT_THROW(checksum_wallet_address("0x2c7536e3605d9c16a7a3d7b1898e529396a65c2"), std::invalid_argument);  // 39 digits
  EXPECT_THROW(checksum_wallet_address("0x2c7536e3605d9c16a7a3d7b1898e529396a65cZZ"), std::invalid_argument);
}

TEST(PrivateKeyInput, NamesWhatIsWrongWithoutQuotingTheKey) {
  const std::string other_wallet = "0x0000000000000000000000000000000000000001";
  const struct {
    std::string key;
    std::optional<std::string> wallet;
    bool fine;
  } cases[] = {
      {kKey, kWallet, true},
      {std::string("0x") + kKey, kWallet, true},
      {std::string("0X") + kKey, std::nullopt, true},
      {kKey, other_wallet, false},                                   // another wallet's key
      {std::string(kKey).substr(0, 63), std::nullopt, false},        // too short
      {std::string(kKey).substr(0, 63) + "g", std::nullopt, false},  // not hex
      {std::string(64, '0'), std::nullopt, false},                   // zero is no key
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", std::nullopt, false},  // the curve order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto problem = private_key_problem(c.key, c.wallet);
    EXPECT_EQ(!problem.has_value(), c.fine) << problem.value_or("");
    if (problem) {
      EXPECT_EQ(problem->find(c.key.substr(2, 16)), std::string::npos);
    }
  }
  // Another wallet's key: the message names the wallet the key belongs to.
  EXPECT_EQ(private_key_problem(kKey, other_wallet), std::string("私钥与钱包地址不匹配：此私钥属于 ") + kWallet);
}

TEST(AccountCells, ShowWhatTheListShows) {
  EXPECT_EQ(wallet_cell_text(kWallet), "0x2c7536E3605D9C16a7...");
  EXPECT_EQ(chain_cell_text("solana"), "SOLANA");
  EXPECT_EQ(proxy_cell_text(""), "无");
  EXPECT_EQ(proxy_cell_text("http://user:secret@10.0.0.1:8080"), "http://10.0.0.1:8080");
  EXPECT_EQ(proxy_cell_text("socks5://user:secret@proxy.example.com:1080"), "socks5://proxy.examp...");
  EXPECT_EQ(proxy_cell_text("enc:v1:AAAA"), "🔒 已加密");
  AccountInfo account;
  EXPECT_EQ(strategy_cell_text(account), "默认");
  EXPECT_EQ(status_cell_text(account), "⭕ 未登录");
  account.strategy_order_size = "0";
  account.is_active = true;
  EXPECT_EQ(strategy_cell_text(account), "自定义");
  EXPECT_EQ(status_cell_text(account), "✅ 已登录");
  EXPECT_EQ(first_characters("账户名称很长", 2), "账户");
}

TEST(DataDir, ExplicitThenPackagedThenTheProgramsFolder) {
  const char* saved = std::getenv("REAL_EXEC_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("REAL_EXEC_DIR", "/srv/desk", 1);
  EXPECT_EQ(get_data_dir(std::filesystem::path("/tmp/mine")), "/tmp/mine");
  EXPECT_EQ(get_data_dir(), "/srv/desk");
  ::setenv("REAL_EXEC_DIR", "", 1);
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(get_data_dir(), executable.parent_path()) << "an empty value counts as not set";
  if (saved) {
    ::setenv("REAL_EXEC_DIR", restore.c_str(), 1);
  } else {
    ::unsetenv("REAL_EXEC_DIR");
  }
}

}  // namespace
}  // namespace campaign_desk

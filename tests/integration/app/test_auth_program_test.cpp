// test_auth against the sandbox exchange: a good account passes every step,
// directly and through a real proxy; each fault stops at its own step with
// its hint; nothing secret is printed.
#include <gtest/gtest.h>

#include <chrono>

#include "accounts/account_manager.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/proxies.h"
#include "tests/support/test_environment.h"

namespace campaign_desk {
namespace {

using testing::ProgramResult;
using testing::operator+;
using testing::TestWallet;
using testing::test_wallet;

// Goes into the proxy URLs and also seeds the fixture's `secrets`, so a proxy password echoed by
// the program fails the leak checks.
constexpr const char* kProxyPassword = "auth-Proxy-Secret-5";

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gathers evidence across all program runs of one test: `test_auth` appends to `all_output` and
// `data_dir_with` appends to `secrets`. The tests that check for leaks compare the two at their
// end, after adding what the exchanges recorded.
class TestAuthProgram : public ::testing::Test {
 protected:
  // The mute applies to this test process, not to the child. TearDown runs even when the test is
  // skipped here, so it switches the log on again in either case.
  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("test_auth"))) GTEST_SKIP() << "test_auth is not built";
    diag::set_stderr_enabled(false);
  }
  void TearDown() override { diag::set_stderr_enabled(true); }

  // Raw request recording must stay on, because `issued_secrets` reads the tokens and signatures
  // back from those records. The shift is in seconds: 120 makes the exchange's clock run two
  // minutes ahead, while 0 leaves the sandbox's default clock in place.
  std::unique_ptr<sandbox::SandboxExchange> start_exchange(double clock_shift_seconds = 0) const {
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;
    settings.record_raw_requests = true;
    // The shift is captured by value because the exchange calls this clock after the function has
    // returned.
    if (clock_shift_seconds != 0) settings.wall_clock = [clock_shift_seconds] { return wall_seconds() + clock_shift_seconds; };
    return std::make_unique<sandbox::SandboxExchange>(settings);
  }

  // A data directory holding one account.
  std::string data_dir_with(const std::string& name, const TestWallet& wallet, const std::string& key,
                            const std::string& proxy = "") {
    const std::string data_dir = dir.path() + "/" + name;
    std::filesystem::create_directories(data_dir);
    ScopedPrintCapture quiet;
    // `key` is passed separately from `wallet`, so a caller can store an address with a key that
    // does not belong to it. The manager is local and is gone before any program opens the file.
    AccountManager manager(std::filesystem::path(data_dir) / "accounts.json");
    EXPECT_TRUE(manager.add_account(name, wallet.address, key, "bsc", proxy));
    // The key is recorded exactly as given. One stored with a "0x" prefix would match only
    // prefixed output, so such a caller must add the bare digits itself.
    secrets.push_back(key);
    return data_dir;
  }

  ProgramResult test_auth(const std::vector<std::string>& args, const std::vector<std::string>& exchange_args = {}) {
    std::vector<std::string> argv = {testing::program_path("test_auth")};
    // The vector `+` is the helper from the testing namespace. Argument-dependent lookup would not
    // find it for standard types, so the using-declaration at the top is required.
    const ProgramResult result = testing::run_program(argv + args + exchange_args, dir.path());
    all_output += result.out + result.err;
    return result;
  }

  testing::TempDir dir;
  std::vector<std::string> secrets = {kProxyPassword};
  std::string all_output;
};

TEST_F(TestAuthProgram, AGoodAccountPassesEveryStepDirectAndThroughAProxy) {
  const auto exchange = start_exchange();
  const auto proxy = testing::LocalProxy::http_connect("desk", kProxyPassword);
  const TestWallet direct = test_wallet(51);
  const TestWallet proxied = test_wallet(52);
  const std::string direct_dir = data_dir_with("direct", direct, direct.key);
  const std::string proxied_dir = data_dir_with("proxied", proxied, "0x" + proxied.key, proxy->url());

  // The two runs also cover both ways of choosing an account: the first by name, the second by
  // wallet address.
  const std::vector<std::pair<std::string, std::string>> runs = {{direct_dir, "direct"}, {proxied_dir, proxied.address}};
  for (const auto& [data_dir, account] : runs) {
    const ProgramResult result = test_auth({account, "--data-dir", data_dir}, testing::exchange_args(*exchange));
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("✅ 全部 12 步通过"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("✅ [9/12] 登录与别名: 登录成功，别名: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("✅ [11/12]"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("| Sign in to the campaign_desk sandbox exchange"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("❌"), std::string::npos) << result.out;
  }
  // These two lines are sought in the combined output because the direct run prints one and the
  // proxied run the other.
  EXPECT_NE(all_output.find("⏭️ [4/12] 代理: 未设置代理（直连）"), std::string::npos) << all_output;
  EXPECT_NE(all_output.find("✅ [4/12] 代理: " + proxy->url_without_credentials() + " 可用"), std::string::npos)
      << all_output;

  auto issued = testing::issued_secrets(*exchange);
  // Guards the leak check against passing on an empty list. Four entries leave room for two per
  // run, such as one login signature and one bearer token.
  ASSERT_GE(issued.size(), 4u);
  issued.insert(issued.end(), secrets.begin(), secrets.end());
  issued.push_back(direct.key);
  // This wallet was stored as "0x" plus its key, so the bare digits are not yet among the secrets.
  issued.push_back(proxied.key);
  EXPECT_EQ(testing::leaked(all_output, issued), std::vector<std::string>{});
}

TEST_F(TestAuthProgram, EachFaultStopsAtItsStepWithItsHint) {
  const auto exchange = start_exchange();
  const auto late_exchange = start_exchange(120);  // a clock 2 minutes ahead of this machine's
  const auto other_exchange = start_exchange();     // its CA is not the one that signed the exchange's certificate
  const auto proxy_with_other_credentials = testing::LocalProxy::http_connect("someone", "else-entirely");
  // The port was free when picked and nothing is started on it, so connecting fails before
  // credentials matter.
  const std::string closed_port_proxy = "http://desk:" + std::string(kProxyPassword) + "@127.0.0.1:" +
                                        std::to_string(testing::pick_free_port());
  // Here a proxy does listen but expects another user and password, so the connection succeeds and
  // the refusal comes from the proxy itself.
  const std::string refused_proxy =
      "http://desk:" + std::string(kProxyPassword) + "@127.0.0.1:" + std::to_string(proxy_with_other_credentials->port());

  // Four of the cases share this valid wallet, each in its own data directory, so the only fault
  // in a case is the one it names.
  const TestWallet good = test_wallet(61);
  // In the wrong-key case the address comes from wallet 62 and the key from wallet 63.
  // `add_account` is expected to accept the pair, which leaves the mismatch for the program to
  // find at step 3.
  const struct {
    const char* what;
    std::string data_dir;
    std::vector<std::string> exchange;
    std::string stopped_at;
    std::string hint;
  } cases[] = {
      {"a wrong key", data_dir_with("wrongkey", test_wallet(62), test_wallet(63).key), testing::exchange_args(*exchange),
       "❌ [3/12] 私钥与钱包地址", "地址不一致"},
      {"a proxy refusing the credentials", data_dir_with("refused", good, good.key, refused_proxy),
       testing::exchange_args(*exchange), "❌ [4/12] 代理", "代理拒绝连接"},
      {"a proxy port nobody listens on", data_dir_with("closed", good, good.key, closed_port_proxy),
       testing::exchange_args(*exchange), "❌ [4/12] 代理", "代理无法连接"},
      {"an untrusted CA", data_dir_with("untrusted", good, good.key),
       {"--perps-origin", exchange->perps_origin(), "--offchain-origin", exchange->offchain_origin(), "--ca-file",
        other_exchange->ca_file()},
       "❌ [5/12] 时钟检查", "TLS 证书不受信任"},
      {"a clock 2 minutes off", data_dir_with("clock", good, good.key), testing::exchange_args(*late_exchange),
       "❌ [11/12] 签名请求", "本机时钟偏差"},
  };
  // No account is named on the command line; each directory holds exactly one, so the choice is
  // clear and the run gets past step 1.
  for (const auto& c : cases) {
    const ProgramResult result = test_auth({"--data-dir", c.data_dir}, c.exchange);
    EXPECT_EQ(result.exit_code, 1) << c.what << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find(c.stopped_at), std::string::npos) << c.what << "\n" << result.out;
    EXPECT_NE(result.out.find("💡 可能原因: " + c.hint), std::string::npos) << c.what << "\n" << result.out;
    EXPECT_EQ(result.out.find("✅ 全部"), std::string::npos) << c.what;
  }
  EXPECT_NE(all_output.find("x-request-timestamp"), std::string::npos) << all_output;  // the exchange's own answer

  // `other_exchange` is left out because it lends only its CA file; no case is pointed at its
  // origins.
  for (auto* held : {exchange.get(), late_exchange.get()}) {
    const auto issued = testing::issued_secrets(*held);
    secrets.insert(secrets.end(), issued.begin(), issued.end());
  }
  secrets.push_back(good.key);
  EXPECT_EQ(testing::leaked(all_output, secrets), std::vector<std::string>{});
}

// Neither exchange options nor a prepared account are passed, and the test does not create the
// data directory, so the run has to supply all three itself.
TEST_F(TestAuthProgram, SandboxModeChecksItsOwnDemoAccount) {
  const ProgramResult result = test_auth({"--sandbox", "--data-dir", dir.path() + "/fresh"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("演示账户1"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("✅ 全部 12 步通过"), std::string::npos) << result.out;
}

TEST_F(TestAuthProgram, NamesTheAccountsWhenTheChoiceIsUnclear) {
  const auto exchange = start_exchange();
  const std::string data_dir = data_dir_with("one", test_wallet(71), test_wallet(71).key);
  {
    // The block ends the manager's life before the program starts reading the same accounts file.
    ScopedPrintCapture quiet;
    AccountManager manager(std::filesystem::path(data_dir) / "accounts.json");
    manager.add_account("two", test_wallet(72).address, test_wallet(72).key);
  }
  // With two accounts stored and none named, the run must stop at step 1. Finding the second
  // wallet's address in the output shows that the choices were listed.
  const ProgramResult unnamed = test_auth({"--data-dir", data_dir}, testing::exchange_args(*exchange));
  EXPECT_EQ(unnamed.exit_code, 1);
  EXPECT_NE(unnamed.out.find("❌ [1/12]"), std::string::npos) << unnamed.out;
  EXPECT_NE(unnamed.out.find(test_wallet(72).address), std::string::npos) << unnamed.out;

  // This directory is never created, which separates a missing data directory from an unclear
  // choice; both fail at step 1, so the message text is compared too.
  const ProgramResult missing = test_auth({"--data-dir", dir.path() + "/nowhere"}, testing::exchange_args(*exchange));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("❌ [1/12] 数据目录与账户文件: 数据目录不存在"), std::string::npos) << missing.out;
}

}  // namespace
}  // namespace campaign_desk

// Values written into the accounts file by hand that the inputs refuse: an
// override out of range, a proxy of another scheme, a name with hidden
// characters, a wallet twice. The file loads and stays as it is; the account
// does not run, with a line saying why, and every other account runs.
#include <gtest/gtest.h>

#include <sstream>

#include "accounts/account_checks.h"
#include "accounts/account_input.h"
#include "accounts/session_actions.h"
#include "accounts/strategy_ranges.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";


// An element of the file: a fine account, with the members given on top.
Json account_element(const std::string& name, const std::string& wallet, const Json& extra = Json::object()) {
  Json element = {{"name", name}, {"wallet_address", wallet}, {"private_key", kKey}};
  for (auto it = extra.begin(); it != extra.end(); ++it) element[it.key()] = it.value();
  return element;
}

std::string file_of(const std::vector<Json>& elements) {
  return Json{{"global_settings", Json::object()}, {"accounts", elements}}.dump(2);
}

TEST(OverrideChecks, NameTheFieldTheValueAndTheRange) {
  const struct {
    const char* member;
    Json value;
    std::optional<std::string> problem;
  } cases[] = {
      {"strategy_order_size", "1e9", "strategy_order_size 为 1e9，超出范围 0.001 到 2 BTC"},
      {"strategy_order_size", "-0.01", "strategy_order_size 为 -0.01，超出范围 0.001 到 2 BTC"},
      {"strategy_order_size", "0.0051", "strategy_order_size 为 0.0051，不是交易所数量步长 0.001 BTC 的整数倍"},
      {"strategy_order_size", "abc", "strategy_order_size 为 “abc”，不是数字"},
      {"strategy_order_size", "", "strategy_order_size 为 “”，不是数字"},
      {"strategy_order_size", "0.010", std::nullopt},
      {"strategy_order_size", 0.005, std::nullopt},
      {"strategy_bps_target", -3, "strategy_bps_target 为 -3，超出范围 1 到 30 bps"},
      {"strategy_bps_target", 0, "strategy_bps_target 为 0，超出范围 1 到 30 bps"},
      {"strategy_bps_target", 2.5, std::nullopt},
      {"strategy_leverage", -5, "strategy_leverage 为 -5，超出范围 1 到 100 倍"},
      {"strategy_leverage", 100, std::nullopt},
      {"strategy_close_cooldown", -60, "strategy_close_cooldown 为 -60，超出范围 0 到 1800 秒"},
      {"strategy_close_cooldown", 1800, std::nullopt},
      {"strategy_reorder_delay", 3600, "strategy_reorder_delay 为 3600，超出范围 0 到 60 秒"},
      {"strategy_price_threshold", 0.05, "strategy_price_threshold 为 0.05，超出范围 0.1 到 20 bps"},
      {"strategy_volatility_threshold", 1e300, "strategy_volatility_threshold 为 1e+300，超出范围 0.5 到 30 bps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.value.dump());
    const AccountInfo account = AccountInfo::from_dict(account_element("a", "0xA", {{c.member, c.value}}));
    EXPECT_EQ(override_problem(account), c.problem);
    EXPECT_EQ(start_refusal(account), c.problem);
  }
}

TEST(OverrideChecks, TheCommandsHoldTheOrderSizeToTheExchangesStepToo) {
  EXPECT_EQ(strategy_range_problem("order_size", 0.0051), "order_size must be a multiple of 0.001 BTC, got 0.0051");
  EXPECT_EQ(strategy_range_problem("order_size", 0.005), std::nullopt);
  EXPECT_EQ(strategy_range_problem("order_size", 2.0), std::nullopt);
  EXPECT_EQ(strategy_range_problem("order_size", 0.003), std::nullopt) << "0.003 / 0.001 is not exactly 3 in doubles";
}

TEST(NameInput, RefusesHiddenAndReorderingCharactersAndLongNames) {
  const struct {
    std::string name;
    bool fine;
  } cases[] = {
      {"主账户 1", true},
      {"trader-01 (main)", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"名" + std::string(63, 'x'), true},  // counted in characters, not bytes
      {"bad\x1b[31m", false},
      {"tab\tname", false},
      {"bad\xc2\x9b", false},                // C1 control
      {"abc\xe2\x80\xae" "cba", false},      // U+202E right-to-left override
      {"x\xe2\x81\xa6y", false},             // U+2066 left-to-right isolate
      {"zero\xe2\x80\x8bwidth", false},      // U+200B zero-width space
      {"joiner\xe2\x80\x8d", false},         // U+200D zero-width joiner
      {"\xef\xbb\xbf" "bom", false},         // U+FEFF
      {"line\xe2\x80\xa8sep", false},        // U+2028
      {"bad\xff", false},                    // not UTF-8
      {"over\xc0\xaflong", false},           // an overlong "/"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown_account_name(c.name));
    EXPECT_EQ(!account_name_problem(c.name).has_value(), c.fine) << account_name_problem(c.name).value_or("");
  }
  EXPECT_EQ(account_name_problem(std::string(65, 'a')), "账户名称最多 64 个字符（现有 65 个）");
  EXPECT_EQ(shown_account_name("abc\xe2\x80\xae" "cba\x1b"), "abc\\u202ecba\\x1b");
  EXPECT_EQ(shown_account_name("名\xff"), "名\\xff");
}

TEST(ProxyInput, OnlyHttpAndSocksSchemesAndNeverTheRestOfTheUrl) {
  const struct {
    std::string proxy;
    bool fine;
  } cases[] = {
      {"", true},
      {"http://127.0.0.1:8080", true},
      {"HTTPS://proxy.example.com:443", true},
      {"socks5://user:secret-password@10.0.0.1:1080", true},
      {"socks5h://10.0.0.1:1080", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"socks4://10.0.0.1:1080", false},
      {"ftp://user:secret-password@host", false},
      {"user:secret-password@10.0.0.1:1080", false},  // no scheme
      {"10.0.0.1:8080", false},
      {"http://", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    const auto problem = proxy_url_problem(c.proxy);
    EXPECT_EQ(!problem.has_value(), c.fine) << problem.value_or("");
    if (problem) {
      EXPECT_EQ(problem->find("secret-password"), std::string::npos) << *problem;
    }
  }
  EXPECT_EQ(proxy_url_problem("file:///etc/passwd"),
            "代理地址须以 http://、https://、socks5:// 或 socks5h:// 开头，不支持 file://");
}

class FileWrittenByHand : public ::testing::Test {
 protected:
  void SetUp() override { diag::set_stderr_enabled(false); }
  void TearDown() override {
    if (!manager) return;
    const auto sessions = manager->get_all_sessions();
    manager->logout_all_accounts();
    for (const auto& session : sessions) session.dual_grinder->join_worker();
    diag::set_stderr_enabled(true);
  }

  // Loads the file, logs every account in that may, starts them all.
  std::vector<std::string> load_log_in_and_start(const std::string& content) {
    write_bytes(folder.file, content);
    {
      ScopedPrintCapture printed;
      manager = std::make_unique<AccountManager>(folder.file, logins);
      load_output = printed.text();
      for (const auto& account : manager->get_all_accounts()) {
        const LoginResult login = manager->authenticate_account(account.wallet_address);
        if (!login.success) login_errors.push_back(login.error);
      }
    }
    // The grinders keep logging into it after the start.
    started = start_sessions(manager->get_all_sessions(), settings_from_json(global_settings()), [this](const std::string& line) {
      std::lock_guard lock(lines_mutex);
      lines.push_back(line);
    });
    std::lock_guard lock(lines_mutex);
    return lines;
  }

  bool running(const std::string& wallet) const {
    const auto session = manager->get_session(wallet);
    return session && session->dual_grinder->running();
  }

  StoreFolder folder;
  std::mutex lines_mutex;
  std::vector<std::string> lines;  // the user log, under lines_mutex
  std::shared_ptr<FakeLogins> logins = std::make_shared<FakeLogins>();
  std::unique_ptr<AccountManager> manager;
  std::string load_output;
  std::vector<std::string> login_errors;
  int started = 0;
};

bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
  std::ostringstream text;
  for (const auto& line : lines) text << line << "\n";
  return text.str();
}

TEST_F(FileWrittenByHand, AnOverrideOutOfRangeKeepsOnlyItsAccountFromStarting) {
  const std::string content = file_of({
      account_element("fine-1", "0xA"),
      account_element("huge", "0xB", {{"strategy_order_size", "1e9"}}),
      account_element("inside-out", "0xC", {{"strategy_bps_target", -3}}),
      account_element("fine-2", "0xD", {{"strategy_leverage", 5}}),
      account_element("no-quiet", "0xE", {{"strategy_close_cooldown", -60}}),
  });
  const auto shown = load_log_in_and_start(content);
  ASSERT_EQ(manager->get_all_accounts().size(), 5u) << "the file loads: " << load_output;
  EXPECT_EQ(manager->load_problem(), "");
  EXPECT_TRUE(login_errors.empty()) << joined(login_errors);

  EXPECT_EQ(started, 2) << joined(shown);
  EXPECT_TRUE(running("0xA"));
  EXPECT_TRUE(running("0xD"));
  for (const char* wallet : {"0xB", "0xC", "0xE"}) EXPECT_FALSE(running(wallet)) << wallet;
  EXPECT_TRUE(has_line(shown, "❌ 0xB 启动失败：strategy_order_size 为 1e9，超出范围 0.001 到 2 BTC")) << joined(shown);
  EXPECT_TRUE(has_line(shown, "❌ 0xC 启动失败：strategy_bps_target 为 -3，超出范围 1 到 30 bps"));
  EXPECT_TRUE(has_line(shown, "❌ 0xE 启动失败：strategy_close_cooldown 为 -60，超出范围 0 到 1800 秒"));
  EXPECT_EQ(logins->exchange_of("0xB")->count("create_order"), 0u) << "nothing was sent for it";
  // Loading said so too, once per account.
  EXPECT_NE(load_output.find("⚠️ 账户 huge (0xB) 不会启动：strategy_order_size 为 1e9"), std::string::npos)
      << load_output;

  // Apply leaves a refused account as it is; the file keeps what it held.
  EXPECT_EQ(apply_settings_to_sessions(manager->get_all_sessions(), settings_from_json(global_settings()),
                                       [this](const std::string& line) {
                                         std::lock_guard lock(lines_mutex);
                                         lines.push_back(line);
                                       }),
            2);
  std::lock_guard lock(lines_mutex);
  EXPECT_TRUE(has_line(lines, "❌ 0xB 应用策略失败：strategy_order_size 为 1e9，超出范围 0.001 到 2 BTC"));
  manager->save_accounts();
  const Json saved = Json::parse(read_bytes(folder.file));
  EXPECT_EQ(saved["accounts"][1]["strategy_order_size"], "1e9");
  EXPECT_EQ(saved["accounts"][2]["strategy_bps_target"], -3.0);
}

TEST_F(FileWrittenByHand, AProxyOfAnotherSchemeNeitherLogsInNorStarts) {
  const auto shown = load_log_in_and_start(file_of({
      account_element("local-file", "0xA", {{"proxy", "file:///etc/passwd"}}),
      account_element("fine", "0xB", {{"proxy", "socks5h://127.0.0.1:1080"}}),
  }));
  ASSERT_EQ(login_errors.size(), 1u);
  EXPECT_EQ(login_errors[0], "proxy: 代理地址须以 http://、https://、socks5:// 或 socks5h:// 开头，不支持 file://");
  EXPECT_EQ(logins->credentials.size(), 1u) << "no login went through that proxy";
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(running("0xB"));
  EXPECT_NE(load_output.find("⚠️ 账户 local-file (0xA) 不会启动：proxy: 代理地址须以"), std::string::npos) << load_output;
}

TEST_F(FileWrittenByHand, ANameWithHiddenCharactersIsShownEscapedAndDoesNotStart) {
  const auto shown = load_log_in_and_start(file_of({
      account_element("evil\u202egnp.exe", "0xA"),
      account_element("fine", "0xB"),
  }));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(has_line(shown, "❌ 0xA 启动失败：name: 账户名称不能包含双向控制字符或零宽字符")) << joined(shown);
  EXPECT_NE(load_output.find("⚠️ 账户 evil\\u202egnp.exe (0xA) 不会启动：name: "), std::string::npos) << load_output;
  EXPECT_EQ(load_output.find("\u202e"), std::string::npos) << "never printed as it is";
}

TEST_F(FileWrittenByHand, AWalletTwiceLoadsOnceAndTheFileKeepsBoth) {
  const std::string wallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
  std::string lower = wallet;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto shown = load_log_in_and_start(file_of({
      account_element("first", wallet),
      account_element("other", "0xB"),
      account_element("again", lower, {{"strategy_leverage", 3}}),
  }));
  ASSERT_EQ(manager->get_all_accounts().size(), 3u);
  ASSERT_EQ(login_errors.size(), 1u);
  EXPECT_EQ(login_errors[0], "钱包地址与第 1 个账户 first 重复，只加载前一个");
  EXPECT_EQ(manager->session_count(), 2u) << "one session per wallet";
  EXPECT_EQ(started, 2);
  EXPECT_NE(load_output.find("⚠️ 账户 again (" + lower + ") 不会启动：钱包地址与第 1 个账户 first 重复"), std::string::npos)
      << load_output;
  manager->save_accounts();
  const Json saved = Json::parse(read_bytes(folder.file));
  ASSERT_EQ(saved["accounts"].size(), 3u);
  EXPECT_EQ(saved["accounts"][2]["wallet_address"], lower);
  EXPECT_EQ(saved["accounts"][2]["strategy_leverage"], 3);
}

}  // namespace
}  // namespace campaign_desk::testing

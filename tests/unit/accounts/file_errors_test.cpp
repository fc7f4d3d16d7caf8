// What the program says about an accounts file it cannot take: the place
// (line, column, member), never a secret from the file; and a file that
// others may read is reported and made owner-only at the next save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "accounts/account_display.h"
#include "accounts/accounts_file.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "tests/support/log_capture.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kProxyPassword = "hunter2-correct-horse-battery";
const std::string kProxy = std::string("socks5://trader:") + kProxyPassword + "@127.0.0.1:1080";

// The file in the plain form (which loads): one account, key and proxy in clear.
std::string plain_file() {
  return std::string("{\n  \"global_settings\": {},\n  \"accounts\": [\n    {\n      \"name\": \"main\",\n"
                     "      \"private_key\": \"") +
         kKey + "\",\n      \"proxy\": \"" + kProxy + "\",\n      \"strategy_leverage\": 5\n    }\n  ]\n}";
}

// Every 16-character piece of the secrets that the text holds.
std::vector<std::string> secret_pieces_in(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& secret : {std::string(kKey), std::string(kProxyPassword)})
    for (std::size_t i = 0; i + 16 <= secret.size(); ++i)
      if (text.find(secret.substr(i, 16)) != std::string::npos) found.push_back(secret.substr(i, 16));
  return found;
}

// Everything the program shows after opening the file: standard output, the
// diagnostic log, the load problem the commands print, the locked reasons
// and the listed proxies.
std::string everything_shown(const std::string& content) {
  StoreFolder folder;
  write_bytes(folder.file, content);
  ScopedPrintCapture printed;
  diag::ScopedCapture diagnostics;
  const auto manager = folder.open();
  std::string shown = printed.text() + diagnostics.text() + manager->load_problem() + "\n";
  for (const auto& account : manager->get_all_accounts())
    shown += account.locked_reason + "\n" + proxy_cell_text(account.proxy) + "\n" + strategy_summary(account) + "\n";
  return shown;
}

TEST(DamagedFile, NoOutputHoldsTheKeyWhereverTheDamageIs) {
  const std::string good = plain_file();
  ASSERT_EQ(everything_shown(good).find("加载账户失败"), std::string::npos) << "the undamaged file loads";

  std::vector<std::pair<std::string, std::string>> damaged;  // what, text
  const std::size_t key_at = good.find(kKey);
  const std::size_t after_proxy = good.find(kProxy) + kProxy.size() + 3;
  // Syntax errors at every few characters from just before the key to past the proxy.
  for (std::size_t at = key_at - 4; at < after_proxy; at += 3) {
    const std::string where = std::to_string(at);
    damaged.emplace_back("cut at " + where, good.substr(0, at));
    damaged.emplace_back("quote dropped at " + where, std::string(good).erase(good.find('"', at), 1));
    damaged.emplace_back("line break at " + where, std::string(good).insert(at, "\n"));
    damaged.emplace_back("control character at " + where, std::string(good).insert(at, "\x01"));
    damaged.emplace_back("backslash at " + where, std::string(good).insert(at, "\\"));
    damaged.emplace_back("not UTF-8 at " + where, std::string(good).insert(at, "\xff"));
    damaged.emplace_back("brace at " + where, std::string(good).insert(at, "}"));
  }
  // The classic: the closing quote after the key missing.
  damaged.emplace_back("key not closed", std::string(good).erase(key_at + 64, 1));
  damaged.emplace_back("trailing text", good + "\n" + kKey);
  // Wrong kinds in the secret members.
  const std::string key = kKey;
  const auto with = [&](const std::string& member, const std::string& value) {
    return R"({"accounts": [{"name": "a", ")" + member + R"(": )" + value + "}]}";
  };
  damaged.emplace_back("key in a list", with("private_key", "[\"" + key + "\"]"));
  damaged.emplace_back("key in an object", with("private_key", "{\"hex\": \"" + key + "\"}"));
  damaged.emplace_back("key as digits", with("private_key", "1" + std::string(70, '7')));
  damaged.emplace_back("key as true", with("private_key", "true") + key);
  damaged.emplace_back("proxy in a list", with("proxy", "[\"" + kProxy + "\"]"));
  damaged.emplace_back("proxy as an object", with("proxy", "{\"url\": \"" + kProxy + "\"}"));
  damaged.emplace_back("number overflow beside the key",
                       R"([{"private_key": ")" + key + R"(", "strategy_leverage": 1e999}])");
  damaged.emplace_back("nested too deep after the key",
                       R"([{"private_key": ")" + key + R"(", "name": )" + std::string(100, '[') + "]}]");

  for (const auto& [what, text] : damaged) {
    const std::string shown = everything_shown(text);
    EXPECT_EQ(secret_pieces_in(shown), std::vector<std::string>{}) << what << "\n" << shown;
  }
}

TEST(DamagedFile, TheErrorNamesLineColumnAndMember) {
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"key not closed", std::string(plain_file()).erase(plain_file().find(kKey) + 64, 1),
       "line 6, column 88, in accounts[0].private_key: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"comma missing after the key", R"([{"name": "a", "private_key": ")" + std::string(kKey) + R"(" "proxy": ""}])",
       "line 1, column 98, after [0].private_key: syntax error while parsing object - unexpected string literal; "
       "expected '}'"},
      {"whole number with a point", R"([{"name": "a", "strategy_leverage": "5.0"}])",
       "line 1, column 16, [0].strategy_leverage: a text that does not convert to a whole number"},
      {"key of the wrong kind", "{\"accounts\": [\n  {\"private_key\": [\"" + std::string(kKey) + "\"]}\n]}",
       "line 2, column 4, accounts[0].private_key: a list that does not convert to text"},
      {"unknown member", R"({"accounts": [{"name": "a"}, {"colour": "red"}]})",
       "line 1, column 31, accounts[1].colour: unexpected member"},
      {"element not an object", R"([{"name": "a"}, 7])", "line 1, column 17, [1]: an account entry must be an object, not number"},
      {"accounts not a list", R"({"accounts": 5})", "line 1, column 2, accounts: must be a list, not number"},
      {"number beyond a double", R"([{"strategy_bps_target": 1e999}])",
       "line 1, column 26, in [0].strategy_bps_target: number out of range"},
      {"nested too deep", std::string(81, '['), "line 1, column 66, in " + [] {
         std::string path;
         for (int i = 0; i < 64; ++i) path += "[0]";
         return path;
       }() + ": nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    const AccountsFileRead read = read_accounts_text(text, nullptr);
    EXPECT_EQ(read.outcome, AccountsFileRead::Outcome::failed) << c.what;
    EXPECT_EQ(read.error, c.error) << c.what;
  }
}

TEST(DamagedFile, NamesWithControlCharactersAreShownEscaped) {
  // A member name with an escape sequence, as a file may hold it.
  std::string text = "[{\"name\": \"a\", \"x\\u001b[2J\": 1}]";
  const AccountsFileRead read = read_accounts_text(text, nullptr);
  EXPECT_EQ(read.error, "line 1, column 16, [0].x\\x1b[2J: unexpected member");
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(FileMode, AFileOthersMayReadIsReportedAndMadeOwnerOnlyAtTheNextSave) {
  for (const mode_t loose : {0644u, 0666u, 0604u, 0660u}) {
    StoreFolder folder;
    write_bytes(folder.file, R"({"global_settings": {}, "accounts": [{"name": "a", "wallet_address": "w1"}]})");
    ::chmod(folder.file.c_str(), loose);
    diag::ScopedCapture diagnostics;
    ScopedPrintCapture printed;
    const auto manager = folder.open();
    EXPECT_NE(diagnostics.text().find(fmt::format("{:04o}", loose)), std::string::npos) << diagnostics.text();
    EXPECT_NE(diagnostics.text().find("0600"), std::string::npos);
    EXPECT_EQ(printed.text(), "") << "the file's own messages are unchanged";
    EXPECT_EQ(mode_of(folder.file), loose) << "reading changes nothing";
    manager->save_accounts();
    EXPECT_EQ(mode_of(folder.file), 0600u);
  }
  StoreFolder tight;
  write_bytes(tight.file, "[]");
  ::chmod(tight.file.c_str(), 0600);
  diag::ScopedCapture diagnostics;
  tight.open();
  EXPECT_EQ(diagnostics.text(), "");
}

}  // namespace
}  // namespace campaign_desk::testing

// An accounts.json that is a folder, a device or a huge file: the commands
// and the headless runner say so in one line and exit 2 (bad usage, which a
// service does not restart), without reading it. And what `accounts add`
// refuses of what the load would not run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/accounts_file.h"
#include "tests/integration/app/program_support.h"

namespace campaign_desk {
namespace {

namespace fs = std::filesystem;

TEST(AccountsFileKinds, AFolderADeviceOrAHugeFileExitsWithTwo) {
  const std::string program = testing::program_path("campaign_desk");
  if (!fs::exists(program)) GTEST_SKIP() << "campaign_desk is not built";
  testing::TempDir dir;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* said;
  } kinds[] = {
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }, "是文件夹，不是文件"},
      {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "不是普通文件"},
      {"a huge file", [](const fs::path& file) {
         std::ofstream(file) << "[";
         fs::resize_file(file, kMaxAccountsFileBytes + 1);
       }, "不予读取"},
  };
  int folder_number = 0;
  for (const auto& kind : kinds) {
    const fs::path data = fs::path(dir.path()) / ("data" + std::to_string(++folder_number));
    fs::create_directories(data);
    kind.make(data / "accounts.json");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"accounts", "list"},
                                                 std::vector<std::string>{"--headless"}}) {
      SCOPED_TRACE(std::string(kind.what) + ", " + args.front());
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), args.begin(), args.end());
      argv.insert(argv.end(), {"--data-dir", data.string()});
      // An exchange that is never reached: the file is refused before any login.
      if (args.front() == "--headless")
        argv.insert(argv.end(), {"--perps-origin", "https://127.0.0.1:1", "--offchain-origin", "https://127.0.0.1:1"});
      const testing::ProgramResult result = testing::run_program(argv, dir.path());
      EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
      EXPECT_NE(result.err.find("❌ 账户文件无法读取"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(kind.said), std::string::npos) << result.err;
    }
  }
}

// What `accounts add` refuses, the load refuses too: the input never writes it.
TEST(AccountsFileKinds, AddRefusesWhatTheLoadWouldNotRun) {
  const std::string program = testing::program_path("campaign_desk");
  if (!fs::exists(program)) GTEST_SKIP() << "campaign_desk is not built";
  testing::TempDir dir;
  const auto wallet = testing::test_wallet(1);
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {"a file proxy", {"--name", "a", "--proxy", "file:///etc/passwd"}, "不支持 file://"},
      {"a javascript proxy", {"--name", "a", "--proxy", "javascript:alert(1)"}, "代理地址须以"},
      {"a right-to-left override", {"--name", "abc\u202e"}, "双向控制字符或零宽字符"},
      {"a name of 65 characters", {"--name", std::string(65, 'n')}, "最多 64 个字符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {program, "accounts", "add", "--wallet", wallet.address, "--data-dir",
                                     dir.path() + "/data"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::ProgramResult result = testing::run_program(argv, dir.path(), wallet.key + "\n");
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir.path() + "/data/accounts.json"));
  }
}

}  // namespace
}  // namespace campaign_desk

// An accounts file that is not a plain file of a sensible size: a folder, a
// device, a pipe, a huge file. Nothing is read from it, the store says so
// and writes nothing over it. And a file that is a symbolic link: a save
// replaces its target and keeps the link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accounts/accounts_file.h"
#include "common/console_output.h"
#include "tests/support/log_capture.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

TEST(AccountsFileKinds, AnythingButAPlainFileOfSensibleSizeIsRefusedUnread) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* said;
  } cases[] = {
      {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "是文件夹，不是文件"},
      {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       "不是普通文件（设备、管道或套接字），不予读取"},
      {"a pipe nobody writes to", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "不是普通文件（设备、管道或套接字），不予读取"},
      {"a file beyond the cap", [](const fs::path& file) {
         write_bytes(file, "[");
         fs::resize_file(file, kMaxAccountsFileBytes + 1);  // sparse: no disk used
       }, "超过 67108864 字节，不予读取"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFolder folder;
    c.make(folder.file);
    const auto status_before = fs::symlink_status(folder.file).type();
    ScopedPrintCapture printed;
    const auto manager = folder.open();
    EXPECT_NE(manager->load_problem().find(c.said), std::string::npos) << manager->load_problem();
    EXPECT_NE(manager->load_problem().find(folder.file.string()), std::string::npos) << "names the file";
    EXPECT_NE(printed.text().find("加载账户失败：" + folder.file.string()), std::string::npos) << printed.text();
    EXPECT_TRUE(manager->get_all_accounts().empty());

    // Nothing is written over it, nor copied aside.
    manager->add_account("a", "0xA", kKey);
    EXPECT_FALSE(manager->last_save_error().empty());
    EXPECT_EQ(fs::symlink_status(folder.file).type(), status_before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no copy beside it";
  }
}

TEST(AccountsFileKinds, ASaveThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  StoreFolder folder;
  const fs::path store = fs::path(folder.dir.path()) / "store";
  fs::create_directory(store);
  write_bytes(store / "real.json", "[]");
  fs::create_symlink("store/real.json", folder.file);  // relative, as `ln -s` makes it

  {
    ScopedPrintCapture quiet;
    const auto manager = folder.open();
    ASSERT_TRUE(manager->add_account("a", "0xA", kKey));
    ASSERT_EQ(manager->last_save_error(), "");
  }
  EXPECT_TRUE(fs::is_symlink(folder.file));
  EXPECT_EQ(fs::read_symlink(folder.file), "store/real.json");
  const Json saved = Json::parse(read_bytes(store / "real.json"));
  ASSERT_EQ(saved["accounts"].size(), 1u);
  EXPECT_EQ(saved["accounts"][0]["name"], "a");
  struct stat status {};
  ASSERT_EQ(::stat((store / "real.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::size_t in_store = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store)) ++in_store;
  EXPECT_EQ(in_store, 1u) << "the temporary file went beside the target and was renamed";

  // A link whose target does not exist yet: the first save makes the target.
  StoreFolder dangling;
  fs::create_symlink(store / "new.json", dangling.file);
  {
    ScopedPrintCapture quiet;
    const auto manager = dangling.open();
    ASSERT_TRUE(manager->add_account("b", "0xB", kKey));
  }
  EXPECT_TRUE(fs::is_symlink(dangling.file));
  EXPECT_TRUE(fs::is_regular_file(store / "new.json"));
}

}  // namespace
}  // namespace campaign_desk::testing

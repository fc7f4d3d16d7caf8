// The lock of a data folder: one holder at a time, in this process (each
// PidLockFile opens the file anew) or in another, and a refused one learns
// the holder's PID.
#include "common/pid_lock_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk {
namespace {

// The PID that holds the lock, or nothing when it could be taken (and was
// let go again at once).
std::optional<long> holder_of(const std::filesystem::path& file) {
  try {
    PidLockFile probe(file);
    return std::nullopt;
  } catch (const LockHeld& held) {
    return held.holder_pid();
  }
}

TEST(PidLockFile, OneHolderInThisProcessUntilItGoes) {
  testing::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / ".lock";
  {
    PidLockFile first(file);
    EXPECT_EQ(holder_of(file), ::getpid()) << "a second open file of the same process is refused";
    EXPECT_EQ(testing::read_text_file(file.string()), std::to_string(::getpid()) + "\n");
    PidLockFile moved = std::move(first);  // the lock goes with the object
    EXPECT_EQ(holder_of(file), ::getpid());
  }
  EXPECT_EQ(holder_of(file), std::nullopt) << "released when its holder goes";
  EXPECT_EQ(testing::read_text_file(file.string()), "") << "and its PID with it";
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(PidLockFile, AnotherProcessIsNamedAndItsEndReleasesTheLock) {
  testing::TempDir dir;
  const std::filesystem::path file = std::filesystem::path(dir.path()) / ".lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the lock until killed: the kernel releases it however a process ends.
    PidLockFile held(file);
    ::close(ready[0]);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(holder_of(file), child);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(holder_of(file), std::nullopt);
  PidLockFile mine(file);
  EXPECT_EQ(testing::read_text_file(file.string()), std::to_string(::getpid()) + "\n") << "the stale PID is replaced";
}

TEST(PidLockFile, ASymbolicLinkIsNotFollowed) {
  testing::TempDir dir;
  const std::filesystem::path target = std::filesystem::path(dir.path()) / "elsewhere";
  const std::filesystem::path link = std::filesystem::path(dir.path()) / ".lock";
  std::filesystem::create_symlink(target, link);
  EXPECT_THROW(PidLockFile{link}, std::filesystem::filesystem_error);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace campaign_desk

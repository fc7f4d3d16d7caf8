// campaign_desk itself: "--sandbox" on a first run makes demo accounts that
// log in and quote; closing the window while they run ends the process at once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "accounts/account_manager.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace campaign_desk::testing {
namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with extra environment, output into a file.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
          const std::filesystem::path& output) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once the program has ended, or nothing while it runs.
  std::optional<int> poll() {
    if (pid_ <= 0) return -1;
    if (exited_) return status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

TEST(WindowProcess, SandboxFirstRunQuotesAndClosingEndsTheProcessAtOnce) {
  TempDir dir;
  const std::filesystem::path data = dir.path();
  const std::filesystem::path shots = data / "shots";
  const std::filesystem::path output = data / "output.txt";
  Program program({CAMPAIGN_DESK_PROGRAM, "--sandbox", "--data-dir", data.string()},
                  {"QT_QPA_PLATFORM=offscreen", "CAMPAIGN_DESK_SCREENSHOT_DIR=" + shots.string()}, output);

  // The tour logs in, starts, waits for quotes, saves the tabs and closes the
  // window while the grinders still run.
  std::optional<int> status;
  std::chrono::steady_clock::time_point saved_at;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!(status = program.poll()) && std::chrono::steady_clock::now() < deadline) {
    if (saved_at == std::chrono::steady_clock::time_point() &&
        read_all(output).find("screenshots saved") != std::string::npos)
      saved_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20ms);
  }
  const std::string text = read_all(output);
  ASSERT_TRUE(status) << "still running:\n" << text;
  EXPECT_EQ(*status, 0) << text;
  ASSERT_NE(text.find("accounts quoting on both sides: 3"), std::string::npos) << text;
  if (saved_at != std::chrono::steady_clock::time_point()) {
    EXPECT_LT(std::chrono::steady_clock::now() - saved_at, 3s) << "the process lingered after its window closed";
  }

  for (const char* file : {"1-overview.png", "2-accounts.png", "3-strategy.png", "4-control.png", "5-monitor.png"})
    EXPECT_GT(std::filesystem::file_size(shots / file), 10000u) << file;

  // The demo accounts live in the sandbox's own folder, never beside real ones.
  EXPECT_FALSE(std::filesystem::exists(data / "accounts.json"));
  AccountManager store(data / "sandbox" / "accounts.json");
  EXPECT_EQ(store.get_all_accounts().size(), 3u);
  bool log_file = false;
  for (const auto& entry : std::filesystem::directory_iterator(data / "sandbox" / "logs"))
    log_file |= read_all(entry.path()).find("✅ 演示账户1 已启动") != std::string::npos;
  EXPECT_TRUE(log_file);
  // The keys stay sealed on disk and out of the output.
  for (const auto& account : store.get_all_accounts()) {
    EXPECT_EQ(read_all(data / "sandbox" / "accounts.json").find(account.private_key.str()), std::string::npos);
    EXPECT_EQ(text.find(account.private_key.str()), std::string::npos);
  }
}

}  // namespace
}  // namespace campaign_desk::testing

/*
 * Starts programs for tests with fork and exec, then tracks and ends them. The constructor
 * prepares arguments, environment and descriptors before the fork and feeds standard input after
 * it. From then on the state is pid_ and exit_code_, which reap() moves from running to ended;
 * running(), wait_for_exit() and stop() all go through it. run_to_exit() wraps a whole run, and
 * the remaining functions read files, probe a port and search PATH.
 */
#include "tests/support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace campaign_desk::testing {
namespace {

int open_output(const std::string& path) {
  const int fd = ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

// This process's environment with the options' changes, built before the
// fork (the child may only call async-signal-safe functions).
std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    // Inherited entries named in the changes are left out here, so a changed name appears once and
    // one with an empty value disappears.
    if (!changes.count(name)) entries.push_back(text);
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment = child_environment(options.environment);
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must stay unchanged until the
  // exec.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int input[2] = {-1, -1};
  if (options.stdin_text && ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int out_fd = open_output(options.stdout_file);
  const int err_fd = open_output(options.stderr_file);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // dup2 clears close-on-exec on the copies, so the child keeps these three descriptors while the
  // originals close at exec. Its own process group keeps terminal signals such as Ctrl-C away from
  // it. Exit code 127 means the exec failed.
  if (pid_ == 0) {
    ::dup2(options.stdin_text ? input[0] : null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::setpgid(0, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(null_fd);
  ::close(out_fd);
  ::close(err_fd);
  if (options.stdin_text) {
    ::close(input[0]);
    const std::string& text = *options.stdin_text;
    // A pipe may take only part of the text, so the loop continues from what was written. Closing
    // the write end afterwards gives the child its end of file.
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(input[1], text.data() + written, text.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(input[1]);
  }
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::reap(int flags) {
  if (exit_code_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, which reads as false here. A child
  // killed by SIGKILL (9) gets 128 + 9 = 137.
  if (::waitpid(pid_, &status, flags) != pid_) return false;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A reaped PID can be reused by the system, so it is forgotten and no later signal can reach a
  // stranger.
  pid_ = -1;
  return true;
}

bool ChildProcess::running() const { return !const_cast<ChildProcess*>(this)->reap(WNOHANG); }

void ChildProcess::send_signal(int signal_number) {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, signal_number);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The state is checked before the deadline, so a zero timeout still polls once.
  while (!reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_;
}

// SIGTERM gives the child two seconds to finish; after SIGKILL the wait blocks, so no zombie
// remains.
void ChildProcess::stop() {
  if (reap(WNOHANG)) return;
  ::kill(pid_, SIGTERM);
  if (wait_for_exit(std::chrono::seconds(2))) return;
  ::kill(pid_, SIGKILL);
  reap(0);
}

int run_to_exit(const std::vector<std::string>& argv, const ChildOptions& options,
                std::chrono::milliseconds timeout) {
  ChildProcess child(argv, options);
  if (const auto code = child.wait_for_exit(timeout)) return *code;
  child.send_signal(SIGKILL);
  // A run killed here normally returns 137; -1 means it could not be reaped within five seconds.
  return child.wait_for_exit(std::chrono::seconds(5)).value_or(-1);
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt uses a fresh socket, since one whose connect failed cannot be relied on for
    // another.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool program_available(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= paths.size()) {
    // For "/usr/bin:/bin" the first colon is at 8, so the next search starts at 9, finds none and
    // takes the rest.
    const auto end = paths.find(':', start);
    const std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace campaign_desk::testing

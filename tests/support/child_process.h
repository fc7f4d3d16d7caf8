#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace campaign_desk::testing {

// How a child is started: what it reads and where its output goes.
struct ChildOptions {
  std::optional<std::string> stdin_text;  // written to its standard input, then closed; else /dev/null
  std::string stdout_file;                // empty: /dev/null
  std::string stderr_file;                // empty: /dev/null
  std::map<std::string, std::string> environment;  // set (an empty value unsets) on top of this process's
};

// A program started by a test and stopped (SIGTERM, then SIGKILL) when the
// object goes. Its standard output and error go to /dev/null unless the
// options name files.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const;
  void stop();
  // The child's PID while it has not been reaped.
  int pid() const { return pid_; }

  void send_signal(int signal_number);
  // The exit code once the child has ended (128 + the signal when a signal
  // ended it); nothing when it still runs after `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  bool reap(int flags);  // true when the child has ended (its status is kept)

  int pid_ = -1;
  std::optional<int> exit_code_;
};

// Runs a program to its end (killed after `timeout`) and returns its exit
// code, with its output in the files the options name.
int run_to_exit(const std::vector<std::string>& argv, const ChildOptions& options,
                std::chrono::milliseconds timeout);

// The whole content of a file ("" when it cannot be read).
std::string read_text_file(const std::string& path);

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

// True when the program can be found on PATH.
bool program_available(const std::string& name);

}  // namespace campaign_desk::testing

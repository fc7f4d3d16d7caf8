#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace campaign_desk::testing {

// A program started by a test and stopped (SIGTERM, then SIGKILL) when the
// object goes. Its standard output and error go to /dev/null.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const;
  void stop();

 private:
  int pid_ = -1;
};

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

// True when the program can be found on PATH.
bool program_available(const std::string& name);

}  // namespace campaign_desk::testing

#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace campaign_desk::app {

// SIGINT, SIGTERM and SIGHUP for a command-line run: blocked in every thread
// and taken by a watcher thread of their own. The first asks the run to stop
// (a hang-up, from a dropped ssh session or a closed terminal, is a stop like
// any other). A second SIGINT or SIGTERM ends the process at once (exit code
// 128 + the signal); a further SIGHUP does not, since one hang-up can arrive
// twice (from the shell and from the kernel) and must still cancel the orders.
//
// Construct it before any other thread starts, so that every later thread
// inherits the blocked signals.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until a stop is asked for or the time comes; true when asked.
  bool wait_for_stop(std::chrono::steady_clock::time_point until) const;
  // Runs just before a second signal ends the process (for files that must not stay).
  void on_immediate_exit(std::function<void()> cleanup) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the watcher, which outlives this object
};

}  // namespace campaign_desk::app

#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/console_output.h"

namespace campaign_desk::app {

struct StopSignals::State {
  sigset_t signals;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool requested = false;
  std::function<void()> cleanup;
};

StopSignals::StopSignals() : state_(std::make_shared<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  sigaddset(&state_->signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);

  // Detached: it waits for signals until the process ends.
  std::thread([state = state_] {
    for (;;) {
      int received = 0;
      if (sigwait(&state->signals, &received) != 0) continue;
      bool second = false;
      std::function<void()> cleanup;
      {
        std::lock_guard lock(state->mutex);
        second = state->requested && received != SIGHUP;
        state->requested = true;
        cleanup = state->cleanup;
      }
      if (second) {
        // This watcher is the entry's own signal thread (each command-line
        // entry makes one before any other thread), and it alone can end the
        // process now: the entry's thread may be blocked in the stop, waiting
        // for cancels for up to its time-out. It ends as the entries end after
        // a stop: output flushed, no destructors, while workers still run.
        if (cleanup) cleanup();
        print_line(fmt::format("⚠️ 再次收到信号 {}，立即退出", received));
        std::fflush(nullptr);
        std::_Exit(128 + received);
      }
      state->changed.notify_all();
    }
  }).detach();
}

StopSignals::~StopSignals() = default;

bool StopSignals::wait_for_stop(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_until(lock, until, [&] { return state_->requested; });
}

void StopSignals::on_immediate_exit(std::function<void()> cleanup) const {
  std::lock_guard lock(state_->mutex);
  state_->cleanup = std::move(cleanup);
}

}  // namespace campaign_desk::app

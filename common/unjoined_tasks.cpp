/*
 * Starts a detached thread for each task and tracks the unfinished ones by number in a state
 * shared between the owner and those threads. Each thread takes its own number out at the end and
 * wakes the waiters, which sleep until the set is empty or their time is up.
 */
#include "common/unjoined_tasks.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "common/diag_log.h"
#include "common/exception_text.h"

namespace campaign_desk {

struct UnjoinedTasks::State {
  explicit State(std::string what) : what(std::move(what)) {}
  const std::string what;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t started = 0;
  std::set<std::size_t> running;  // only the running ones: a long-lived group stays small
};

UnjoinedTasks::UnjoinedTasks(std::string what) : state_(std::make_shared<State>(std::move(what))) {}

std::size_t UnjoinedTasks::run(std::function<void()> task) {
  std::size_t number = 0;
  {
    std::lock_guard lock(state_->mutex);
    number = state_->started++;
    // Entered before the thread starts, so a wait right after run cannot miss the task.
    state_->running.insert(number);
  }
  // The thread keeps its own reference to the state, so the mutex and the set outlive an
  // UnjoinedTasks destroyed while tasks still run.
  std::thread([state = state_, task = std::move(task), number]() mutable {
    try {
      task();
    } catch (const std::exception& error) {
      diag::logger(diag::kProgramLogger)->error(failure_trace(state->what, error));
    } catch (...) {
      diag::logger(diag::kProgramLogger)->error("{}: unknown failure", state->what);
    }
    task = nullptr;  // what the task holds goes before it counts as finished
    std::lock_guard lock(state->mutex);
    state->running.erase(number);
    state->changed.notify_all();
  }).detach();
  return number;
}

std::vector<std::size_t> UnjoinedTasks::wait_until(Clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_until(lock, deadline, [&] { return state_->running.empty(); });
  return {state_->running.begin(), state_->running.end()};
}

std::size_t UnjoinedTasks::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running.size();
}

}  // namespace campaign_desk

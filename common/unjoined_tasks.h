#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace campaign_desk {

// Runs tasks each on a thread of its own that nothing joins, and waits for
// them at most until a deadline: whatever is still running then goes on by
// itself (a stop or a join that hangs on the network must not hold up the
// window or the end of a run). What a task holds is released before it
// counts as finished. A task that throws is reported on standard error as
// "{what}: ..." and counts as finished. Any thread may run and wait.
class UnjoinedTasks {
 public:
  using Clock = std::chrono::steady_clock;

  // `what` names the tasks in failure reports ("background task").
  explicit UnjoinedTasks(std::string what = "background task");

  // Starts the task; returns its number, counting from 0 in the order run.
  std::size_t run(std::function<void()> task);

  // Waits until no task is running or the deadline passes; returns the
  // numbers of the tasks still running, in order (empty when all finished).
  std::vector<std::size_t> wait_until(Clock::time_point deadline) const;
  std::vector<std::size_t> wait_for(std::chrono::milliseconds timeout) const {
    return wait_until(Clock::now() + timeout);
  }

  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace campaign_desk

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

namespace campaign_desk {

// Runs tasks on threads kept for reuse. A task goes to a thread that waits
// idle, or to a new thread when none does, so a task never queues behind
// another: each starts at once, as on a thread of its own. A thread idle for
// `idle_limit` ends. Short tasks that come often (an account's two order
// requests in flight together) then cost no thread start and end each time,
// nor the set-up and tear-down of the allocator's per-thread cache.
class ReusedThreads {
 public:
  explicit ReusedThreads(std::chrono::milliseconds idle_limit);
  // Waits for running tasks, then ends every thread.
  ~ReusedThreads();
  ReusedThreads(const ReusedThreads&) = delete;
  ReusedThreads& operator=(const ReusedThreads&) = delete;

  // Starts the task; the future is ready when it has finished and holds
  // what it threw. Throws std::system_error when no thread can be started.
  std::future<void> run(std::function<void()> task);

  // Threads alive, running or idle.
  std::size_t threads() const;
  // Threads waiting for a task.
  std::size_t idle_threads() const;

  // The process's own, never destroyed: a task still running when the
  // program ends must not hold up its end.
  static ReusedThreads& shared();

 private:
  struct State;
  static void serve(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace campaign_desk

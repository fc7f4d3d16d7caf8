#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace campaign_desk::lab {

// Runs a few tasks as if each had a thread of its own, on the calling thread:
// each on a stack of its own, one at a time, a task giving way only where it
// calls yield(). Threads would hand over through the kernel at every wait; a
// switch here costs about as much as a function call, and where the tasks
// switch never depends on timing.
class SideFibers {
 public:
  explicit SideFibers(std::size_t stack_bytes = 256 * 1024);
  ~SideFibers();
  SideFibers(const SideFibers&) = delete;
  SideFibers& operator=(const SideFibers&) = delete;

  // Starts the tasks in order and runs each in turn up to its next yield()
  // or its end, round and round, until all have ended. What a task throws is
  // rethrown here once all have ended (the first task's first). Not from
  // within one of its own tasks.
  void run(std::initializer_list<const std::function<void()>*> tasks);

  // Whether the process may switch stacks quietly: AddressSanitizer warns on
  // standard error in every process that does, so under it callers run
  // their tasks on threads instead (with the same results).
  static bool quiet_in_this_build();

  // Whether the caller is one of this runner's tasks (on this thread).
  bool in_task() const;
  // From within a task: lets the other tasks run up to their next yield() or
  // their end, and returns when this task's turn comes again.
  void yield();

 private:
  struct Fiber;
  struct Switch;
  static void enter(unsigned high, unsigned low);
  void switch_to(Fiber& fiber);  // from the scheduler into a task

  const std::size_t stack_bytes_;
  std::unique_ptr<Switch> scheduler_;
  std::vector<std::unique_ptr<Fiber>> fibers_;  // stacks kept for the next run
  Fiber* current_ = nullptr;
};

}  // namespace campaign_desk::lab

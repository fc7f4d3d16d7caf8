#include "common/reused_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace campaign_desk {

struct ReusedThreads::State {
  explicit State(std::chrono::milliseconds idle_limit) : idle_limit(idle_limit) {}
  const std::chrono::milliseconds idle_limit;
  mutable std::mutex mutex;
  std::condition_variable wake;   // a task waits, or the end
  std::condition_variable ended;  // a thread ended
  std::deque<std::packaged_task<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

ReusedThreads::ReusedThreads(std::chrono::milliseconds idle_limit)
    : state_(std::make_shared<State>(idle_limit)) {}

ReusedThreads::~ReusedThreads() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

std::future<void> ReusedThreads::run(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(packaged));
  // Each idle thread takes one task: more waiting tasks than idle threads
  // means this one would queue, so it gets a thread of its own.
  if (state_->tasks.size() <= state_->idle) {
    state_->wake.notify_one();
    return done;
  }
  try {
    std::thread([state = state_] { serve(state); }).detach();
  } catch (...) {
    state_->tasks.pop_back();
    throw;
  }
  ++state_->threads;
  return done;
}

void ReusedThreads::serve(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->tasks.empty()) {
      std::packaged_task<void()> task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      task();  // the future takes what it throws
      task = {};  // what the task holds goes before the thread waits again
      lock.lock();
      continue;
    }
    if (state->stopping) break;
    ++state->idle;
    const bool woken = state->wake.wait_for(lock, state->idle_limit,
                                            [&] { return !state->tasks.empty() || state->stopping; });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
  state->ended.notify_all();
}

std::size_t ReusedThreads::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t ReusedThreads::idle_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

ReusedThreads& ReusedThreads::shared() {
  static ReusedThreads* const threads = new ReusedThreads(std::chrono::seconds(60));
  return *threads;
}

}  // namespace campaign_desk

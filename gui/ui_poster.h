#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/unjoined_tasks.h"

class QObject;

namespace campaign_desk::gui {

// Posts calls from background threads to a receiver's thread. The calls wait
// in a queue of ours (under our own mutex, so that every tool sees the
// handover) and a plain event wakes the receiver's thread to run them, in
// the order posted. Once closed (by the receiver, before it goes) posts are
// dropped; calls still queued die with the receiver. Shared by the workers
// that post.
class UiPoster {
 public:
  explicit UiPoster(QObject* receiver);

  void post(std::function<void()> call);
  void close();

  struct Queue;  // shared with the receiver-side waker

 private:
  std::shared_ptr<Queue> queue_;
};

// Runs jobs on background threads that nothing joins (closing the window
// must not wait for them); tests can wait until none is left.
class BackgroundTasks {
 public:
  void run(std::function<void()> job) { tasks_.run(std::move(job)); }
  // False when jobs were still running after `timeout_ms`.
  bool wait_idle(int timeout_ms) const { return tasks_.wait_for(std::chrono::milliseconds(timeout_ms)).empty(); }
  int running() const { return static_cast<int>(tasks_.running()); }

 private:
  UnjoinedTasks tasks_;
};

}  // namespace campaign_desk::gui

#include "gui/ui_poster.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <iostream>
#include <thread>

#include "common/exception_text.h"

namespace campaign_desk::gui {

struct UiPoster::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  QObject* waker = nullptr;  // null once closed
  bool wake_pending = false;

  void run_queued() {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      due.swap(calls);
      wake_pending = false;
    }
    for (auto& call : due) call();
  }
};

namespace {

// Lives on the receiver's thread as its child; any event it gets runs the
// queued calls. It never reads the event: the event was made on the posting
// thread, and only the queue's mutex orders that thread's work before ours.
class Waker : public QObject {
 public:
  Waker(QObject* receiver, std::shared_ptr<UiPoster::Queue> queue) : QObject(receiver), queue_(std::move(queue)) {}

  bool event(QEvent* event) override {
    queue_->run_queued();
    return QObject::event(event);
  }

 private:
  const std::shared_ptr<UiPoster::Queue> queue_;
};

}  // namespace

UiPoster::UiPoster(QObject* receiver) : queue_(std::make_shared<Queue>()) {
  queue_->waker = new Waker(receiver, queue_);
}

void UiPoster::post(std::function<void()> call) {
  std::lock_guard lock(queue_->mutex);
  if (!queue_->waker) return;
  queue_->calls.push_back(std::move(call));
  if (queue_->wake_pending) return;
  queue_->wake_pending = true;
  QCoreApplication::postEvent(queue_->waker, new QEvent(QEvent::User));
}

void UiPoster::close() {
  std::lock_guard lock(queue_->mutex);
  queue_->waker = nullptr;
  queue_->calls.clear();
}

struct BackgroundTasks::State {
  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  int running = 0;
};

BackgroundTasks::BackgroundTasks() : state_(std::make_shared<State>()) {}

void BackgroundTasks::run(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  std::thread([state = state_, job = std::move(job)]() mutable {
    try {
      job();
    } catch (const std::exception& error) {
      std::cerr << failure_trace("background task", error) << std::endl;
    } catch (...) {
      std::cerr << "background task: unknown failure" << std::endl;
    }
    job = nullptr;  // what the job holds goes before it counts as done
    std::lock_guard lock(state->mutex);
    --state->running;
    state->idle.notify_all();
  }).detach();
}

bool BackgroundTasks::wait_idle(int timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return state_->running == 0; });
}

int BackgroundTasks::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace campaign_desk::gui

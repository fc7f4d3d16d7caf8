#include "gui/ui_poster.h"

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <thread>

#include "common/exception_text.h"

namespace campaign_desk::gui {

void UiPoster::post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (receiver_) QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void UiPoster::close() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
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

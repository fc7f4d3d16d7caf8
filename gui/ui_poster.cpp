#include "gui/ui_poster.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <deque>
#include <mutex>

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

}  // namespace campaign_desk::gui

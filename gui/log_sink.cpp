/*
 * Splits log messages by calling thread: the creating thread writes directly, the others queue
 * under the mutex for take_queued. The writer has no lock of its own, so it must be set and
 * cleared on the creating thread.
 */
#include "gui/log_sink.h"

#include <algorithm>

namespace campaign_desk::gui {

std::shared_ptr<LogSink> LogSink::create() {
  // The constructor is private, so std::make_shared cannot call it.
  std::shared_ptr<LogSink> sink(new LogSink);
  sink->ui_thread_ = std::this_thread::get_id();
  return sink;
}

void LogSink::log(const std::string& message) {
  if (on_ui_thread()) {
    if (writer_) writer_(message);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!closed_) queue_.push_back(message);
}

UserLog LogSink::user_log() {
  return [sink = shared_from_this()](const std::string& message) { sink->log(message); };
}

void LogSink::set_writer(Writer writer) { writer_ = std::move(writer); }

std::vector<std::string> LogSink::take_queued(std::size_t limit) {
  std::lock_guard lock(mutex_);
  // A limit of 10 with 3 messages queued takes 3, so neither range runs past the end.
  const std::size_t count = std::min(limit, queue_.size());
  std::vector<std::string> taken(std::make_move_iterator(queue_.begin()),
                                 std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(count)));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

std::size_t LogSink::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void LogSink::close() {
  if (on_ui_thread()) writer_ = nullptr;
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

}  // namespace campaign_desk::gui

/*
 * Collects log lines and printed lines in memory under a mutex, so tests can read them while other
 * threads write. The scoped classes attach their collector on construction and detach it on
 * destruction.
 */
#include "tests/support/log_capture.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

namespace campaign_desk::diag {

CapturingSink::CapturingSink() : formatter_(make_formatter()) {}

void CapturingSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buffer;
  std::lock_guard lock(mutex_);
  // The formatter is shared by all logging threads, so it is used under the lock too.
  formatter_->format(msg, buffer);
  std::string line(buffer.data(), buffer.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  lines_.push_back(std::move(line));
  changed_.notify_all();
}

bool CapturingSink::wait_until(const LinesCondition& condition, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is checked before the first wait, so earlier lines count. It runs with the mutex
  // held and must not call this sink's methods.
  return changed_.wait_for(lock, timeout, [&] { return condition(lines_); });
}

std::vector<std::string> CapturingSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string CapturingSink::text() const {
  std::lock_guard lock(mutex_);
  std::string joined;
  for (const auto& line : lines_) {
    joined += line;
    joined += '\n';
  }
  return joined;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::shared_ptr<CapturingSink> make_capturing_sink() { return std::make_shared<CapturingSink>(); }

ScopedCapture::ScopedCapture() : sink_(make_capturing_sink()) { add_sink(sink_); }
ScopedCapture::~ScopedCapture() { remove_sink(sink_); }

}  // namespace campaign_desk::diag

namespace campaign_desk {

struct ScopedPrintCapture::State {
  mutable std::mutex mutex;
  std::string text;
};

ScopedPrintCapture::ScopedPrintCapture() : state_(std::make_shared<State>()) {
  // The receiver shares ownership of the state, not of this object. The previous receiver is kept
  // for the destructor, so nested captures must end in reverse order.
  previous_ = set_print_receiver([state = state_](const std::string& line) {
    std::lock_guard lock(state->mutex);
    state->text += line;
    state->text += '\n';
  });
}

ScopedPrintCapture::~ScopedPrintCapture() { set_print_receiver(std::move(previous_)); }

std::string ScopedPrintCapture::text() const {
  std::lock_guard lock(state_->mutex);
  return state_->text;
}

}  // namespace campaign_desk

#include "tests/support/log_waiter.h"

#include <spdlog/details/log_msg.h>

#include "common/diag_log.h"

namespace campaign_desk::testing {

class LogWaiter::Sink : public spdlog::sinks::sink {
 public:
  Sink() : formatter_(diag::make_formatter()) {}

  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buffer;
    std::lock_guard lock(mutex_);
    formatter_->format(msg, buffer);
    std::string line(buffer.data(), buffer.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  template <typename Matches>
  std::size_t count_locked(Matches matches) const {
    std::size_t n = 0;
    for (const auto& line : lines_)
      if (matches(line)) ++n;
    return n;
  }

  template <typename Matches>
  std::size_t count(Matches matches) const {
    std::lock_guard lock(mutex_);
    return count_locked(matches);
  }

  template <typename Matches>
  bool wait_for(Matches matches, std::size_t times) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return count_locked(matches) >= times; });
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<spdlog::formatter> formatter_;
  std::vector<std::string> lines_;
};

LogWaiter::LogWaiter() : sink_(std::make_shared<Sink>()) { diag::add_sink(sink_); }
LogWaiter::~LogWaiter() { diag::remove_sink(sink_); }

std::vector<std::string> LogWaiter::lines() const {
  std::lock_guard lock(sink_->mutex_);
  return sink_->lines_;
}

std::string LogWaiter::text() const {
  std::string text;
  for (const auto& line : lines()) text += (text.empty() ? "" : "\n") + line;
  return text;
}

void LogWaiter::clear() {
  std::lock_guard lock(sink_->mutex_);
  sink_->lines_.clear();
}

std::size_t LogWaiter::count(const std::string& line) const {
  return sink_->count([&](const std::string& each) { return each == line; });
}

std::size_t LogWaiter::count_prefix(const std::string& prefix) const {
  return sink_->count([&](const std::string& each) { return each.rfind(prefix, 0) == 0; });
}

bool LogWaiter::wait_for(const std::string& line, std::size_t times) {
  return sink_->wait_for([&](const std::string& each) { return each == line; }, times);
}

bool LogWaiter::wait_for_prefix(const std::string& prefix, std::size_t times) {
  return sink_->wait_for([&](const std::string& each) { return each.rfind(prefix, 0) == 0; }, times);
}

}  // namespace campaign_desk::testing

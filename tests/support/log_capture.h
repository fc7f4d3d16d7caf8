#pragma once

// Collectors of the program's output for tests and benchmarks: the
// diagnostic log (through its extra-sink hook) and the printed lines
// (through the print receiver). They keep the names of the logs they
// collect from.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "common/console_output.h"
#include "common/diag_log.h"

namespace campaign_desk::diag {

// A sink that keeps formatted lines in memory.
class CapturingSink;
std::shared_ptr<CapturingSink> make_capturing_sink();

class CapturingSink : public spdlog::sinks::sink {
 public:
  CapturingSink();
  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  using LinesCondition = std::function<bool(const std::vector<std::string>&)>;

  std::vector<std::string> lines() const;
  std::string text() const;  // each line followed by "\n"
  void clear();
  // Until the captured lines (written by any thread) satisfy the condition;
  // false when the timeout passes first.
  bool wait_until(const LinesCondition& condition, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<spdlog::formatter> formatter_;
  std::vector<std::string> lines_;
};

// Keeps the diagnostic log off standard error while it lives.
struct ScopedQuietStderr {
  ScopedQuietStderr() { set_stderr_enabled(false); }
  ~ScopedQuietStderr() { set_stderr_enabled(true); }
  ScopedQuietStderr(const ScopedQuietStderr&) = delete;
  ScopedQuietStderr& operator=(const ScopedQuietStderr&) = delete;
};

// Captures every diagnostic line while it lives.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  std::vector<std::string> lines() const { return sink_->lines(); }
  std::string text() const { return sink_->text(); }
  void clear() { sink_->clear(); }
  bool wait_until(const CapturingSink::LinesCondition& condition, std::chrono::milliseconds timeout) {
    return sink_->wait_until(condition, timeout);
  }

 private:
  std::shared_ptr<CapturingSink> sink_;
};

}  // namespace campaign_desk::diag

namespace campaign_desk {

// Captures every printed line while it lives (and keeps it off the terminal).
class ScopedPrintCapture {
 public:
  ScopedPrintCapture();
  ~ScopedPrintCapture();
  ScopedPrintCapture(const ScopedPrintCapture&) = delete;
  ScopedPrintCapture& operator=(const ScopedPrintCapture&) = delete;
  std::string text() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  LineReceiver previous_;
};

}  // namespace campaign_desk

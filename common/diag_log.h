#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace campaign_desk::diag {

// The diagnostic log: one line per record on standard error,
// "LEVEL:logger:message" with the level as DEBUG, INFO, WARNING or ERROR,
// configured at INFO. Loggers are named after their modules.
inline constexpr const char* kApiLogger = "standx_api";
inline constexpr const char* kAuthLogger = "standx_auth_fixed";
inline constexpr const char* kGrinderLogger = "order_grinder_dual";

// The named logger; created on first use, sharing the one sink chain.
std::shared_ptr<spdlog::logger> logger(const std::string& name);

// Extra sinks receive every record of every logger (tests capture with one).
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// Whether standard error gets the records (tests can silence it).
void set_stderr_enabled(bool enabled);

// Threshold for all loggers; INFO unless changed.
void set_level(spdlog::level::level_enum level);

// The level of a name as the command line gives it: "debug", "info",
// "warning" or "error"; nothing for any other text.
std::optional<spdlog::level::level_enum> level_from_name(const std::string& name);

// Formats records the same way the standard-error sink does.
std::unique_ptr<spdlog::formatter> make_formatter();

// A sink that keeps formatted lines in memory, for tests.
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

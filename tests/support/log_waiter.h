#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/diag_log.h"
#include "tests/support/log_capture.h"

namespace campaign_desk::testing {

// Captures every diagnostic line while it lives (formatted as on standard
// error, "LEVEL:logger:message") and lets a test wait for lines written by
// other threads.
class LogWaiter {
 public:
  static constexpr std::chrono::seconds kWait{10};

  std::vector<std::string> lines() const { return capture_.lines(); }
  std::string text() const { return capture_.text(); }
  void clear() { capture_.clear(); }

  std::size_t count(const std::string& line) const;           // lines equal to it
  std::size_t count_prefix(const std::string& prefix) const;  // lines that begin with it
  // Until that many lines equal (or begin with) the text; false after kWait.
  bool wait_for(const std::string& line, std::size_t times = 1);
  bool wait_for_prefix(const std::string& prefix, std::size_t times = 1);

 private:
  diag::ScopedCapture capture_;
};

}  // namespace campaign_desk::testing

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "engine/dual_campaign_grinder.h"
#include "tests/support/fake_exchange.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/user_log.h"

namespace campaign_desk::testing {

// Diagnostic lines as captured: "LEVEL:order_grinder_dual:message".
std::string info_line(const std::string& message);
std::string warning_line(const std::string& message);
std::string error_line(const std::string& message);
std::string debug_line(const std::string& message);

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line);
bool has_line(const std::vector<std::string>& lines, const std::string& line);
std::vector<std::string> containing(const std::vector<std::string>& lines, const std::string& part);

// Index of the pass (1, 2, ...) in which each call of `op` was made, by the
// probes that open the passes.
std::vector<int> passes_of(const FakeExchange& exchange, const std::string& op);

// A grinder named "acct" on a scripted exchange and a manual clock, with
// its user log, diagnostic lines and standard output captured.
class GrinderTest : public ::testing::Test {
 protected:
  GrinderTest();
  ~GrinderTest() override;

  // Starts the grinder and stops it from the worker's own thread once
  // `seconds` of virtual time have passed (after `before_stop`, if given);
  // returns when the worker ended.
  void run_for(double seconds, std::function<void()> before_stop = {});

  // Starts the grinder and stops it after the sleep for which `done`
  // (given the sleep's seconds) first returns true; returns when the worker
  // ended. Runs on the worker's thread.
  void run_until_sleep(std::function<bool(double)> done);

  // Runs `count` sleeps' worth of passes (for passes with one sleep each).
  void run_sleeps(int count);

  std::vector<std::string> user_lines() const { return user_log.lines(); }
  std::vector<std::string> diag_lines() const { return diag.lines(); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeExchange> exchange = std::make_shared<FakeExchange>(clock);
  diag::ScopedCapture diag;
  ScopedPrintCapture printed;
  UserLog user_log;
  std::unique_ptr<DualCampaignGrinder> grinder;
};

}  // namespace campaign_desk::testing

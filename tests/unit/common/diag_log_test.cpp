/*
 * Checks the text form of diagnostic log lines, the filtering by level, and the capture of console
 * output. The log tests open a ScopedCapture, write through named loggers and compare the captured
 * lines. The level is set without naming a logger and outlasts a capture, so the tests that change
 * it put info back.
 */
#include "common/diag_log.h"

#include <gtest/gtest.h>

#include "common/console_output.h"
#include "tests/support/log_capture.h"

namespace campaign_desk {
namespace {

// The warn call is written out as WARNING, and colons inside a message are left as they are.
TEST(DiagLog, WritesLevelLoggerAndMessageJoinedByColons) {
  diag::ScopedCapture capture;
  auto log = diag::logger(diag::kApiLogger);
  log->debug("hidden at INFO");
  log->info("📤 请求: POST https://x/api/new_order");
  log->warn("slow");
  log->error("failed: a:b");
  diag::logger(diag::kGrinderLogger)->info("hello");
  const std::vector<std::string> expected = {
      "INFO:standx_api:📤 请求: POST https://x/api/new_order",
      "WARNING:standx_api:slow",
      "ERROR:standx_api:failed: a:b",
      "INFO:order_grinder_dual:hello",
  };
  EXPECT_EQ(capture.lines(), expected);
}

TEST(DiagLog, LevelCanBeLowered) {
  diag::ScopedCapture capture;
  diag::set_level(spdlog::level::debug);
  diag::logger(diag::kAuthLogger)->debug("now visible");
  // Raising the level again must silence debug at once, and it restores the level other tests
  // expect.
  diag::set_level(spdlog::level::info);
  diag::logger(diag::kAuthLogger)->debug("hidden again");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"DEBUG:standx_auth_fixed:now visible"});
}

// --log-level names: each keeps its level and those above, and the default
// (info) is restored at the end.
TEST(DiagLog, LevelNamesFilterTheLog) {
  const struct {
    const char* name;
    std::vector<std::string> kept;
  } cases[] = {
      {"debug", {"DEBUG:standx_api:d", "INFO:standx_api:i", "WARNING:standx_api:w", "ERROR:standx_api:e"}},
      {"info", {"INFO:standx_api:i", "WARNING:standx_api:w", "ERROR:standx_api:e"}},
      {"warning", {"WARNING:standx_api:w", "ERROR:standx_api:e"}},
      {"error", {"ERROR:standx_api:e"}},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so lines kept at one level do not run into the next comparison.
    diag::ScopedCapture capture;
    const auto level = diag::level_from_name(c.name);
    ASSERT_TRUE(level.has_value()) << c.name;
    diag::set_level(*level);
    auto log = diag::logger(diag::kApiLogger);
    log->debug("d");
    log->info("i");
    log->warn("w");
    log->error("e");
    EXPECT_EQ(capture.lines(), c.kept) << c.name;
  }
  // The names are exact: spdlog's short "warn" and upper-case "INFO" are both refused.
  diag::set_level(spdlog::level::info);
  for (const char* wrong : {"", "warn", "INFO", "trace", "critical"})
    EXPECT_FALSE(diag::level_from_name(wrong).has_value()) << wrong;
}

// print_line adds the line break itself, so two calls give two ended lines.
TEST(ConsoleOutput, CaptureReceivesWholeLines) {
  ScopedPrintCapture capture;
  print_line("⏰ 时间同步: server_offset=0.000s");
  print_line("second");
  EXPECT_EQ(capture.text(), "⏰ 时间同步: server_offset=0.000s\nsecond\n");
}

}  // namespace
}  // namespace campaign_desk

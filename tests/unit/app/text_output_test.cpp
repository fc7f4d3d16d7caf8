// What the command-line entries print: table columns that line up with
// Chinese text and emoji, and user-log entries that stay whole.
#include <gtest/gtest.h>

#include "app/console_log.h"
#include "app/text_table.h"

namespace campaign_desk::app {
namespace {

TEST(DisplayWidth, CountsTerminalColumns) {
  const struct {
    const char* text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"abc 12", 6},
      {"账户", 4},
      {"Maker Hours", 11},
      {"✅", 2},
      {"❌", 2},
      {"⚠️", 2},            // warning sign + variation selector
      {"1.5 分钟", 8},
      {"e\xCC\x81", 1},      // e + combining acute accent
      {"🔒 已加密", 9},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(RenderTable, AlignsColumnsByDisplayWidth) {
  const std::string table = render_table({"账户", "轮数", "买单"}, {{"alice", "12", "✅"}, {"演示账户1", "3", "❌"}});
  EXPECT_EQ(table,
            "账户       轮数  买单\n"
            "alice      12    ✅\n"
            "演示账户1  3     ❌");
}

TEST(RenderTable, ShortRowsLeaveNoTrailingBlanks) {
  EXPECT_EQ(render_table({"a", "b"}, {{"x"}}), "a  b\nx");
}

TEST(UserLogEntry, StampsOneLineAndKeepsAMultiLineMessageOneEntry) {
  EXPECT_EQ(user_log_entry("09:05:01", "✅ demo-1 已启动"), "[09:05:01] ✅ demo-1 已启动");
  EXPECT_EQ(user_log_entry("09:05:01", "📊 账户统计\r\n账户  轮数\nalice 1"),
            "[09:05:01] 📊 账户统计\n"
            "           账户  轮数\n"
            "           alice 1");
  EXPECT_EQ(user_log_entry("23:59:59", ""), "[23:59:59] ");
}

TEST(LogTimeText, IsLocalHoursMinutesSeconds) {
  const std::string text = log_time_text(std::time(nullptr));
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text[2], ':');
  EXPECT_EQ(text[5], ':');
}

}  // namespace
}  // namespace campaign_desk::app

// Text that came from a file, shown on a terminal: control characters
// escaped, so that an escape sequence in an account's name is never obeyed.
#include <gtest/gtest.h>

#include "common/console_output.h"
#include "common/text.h"
#include "tests/support/log_capture.h"

namespace campaign_desk {
namespace {

TEST(ControlCharacters, AreFoundAndShownEscaped) {
  const struct {
    std::string text;
    bool has_control;
    std::string escaped;
    std::string escaped_keeping_lines;
  } cases[] = {
      {"主账户 A-1", false, "主账户 A-1", "主账户 A-1"},
      {"a\x1b[2Jb", true, "a\\x1b[2Jb", "a\\x1b[2Jb"},
      {"bell\x07", true, "bell\\x07", "bell\\x07"},
      {"del\x7f", true, "del\\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "31m", true, "c1 \\u009b31m", "c1 \\u009b31m"},  // CSI as one UTF-8 character
      {"two\nlines\tand\r", true, "two\\x0alines\\x09and\\x0d", "two\nlines\tand\\x0d"},
      {std::string("nul\0x", 5), true, "nul\\x00x", "nul\\x00x"},
      {"\xc2\xa0 stays", false, "\xc2\xa0 stays", "\xc2\xa0 stays"},  // U+00A0 is no control character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_control_characters(c.text), c.has_control) << c.escaped;
    EXPECT_EQ(escape_control_characters(c.text), c.escaped);
    EXPECT_EQ(escape_control_characters(c.text, true), c.escaped_keeping_lines);
  }
}

TEST(ControlCharacters, PrintedLinesCarryThemEscaped) {
  ScopedPrintCapture printed;
  print_line("[名\x1b]0;title\x07] 行一\n行二");
  EXPECT_EQ(printed.text(), "[名\\x1b]0;title\\x07] 行一\n行二\n");
}

TEST(HexPrefix, EitherCase) {
  EXPECT_TRUE(has_hex_prefix("0xab"));
  EXPECT_TRUE(has_hex_prefix("0Xab"));
  EXPECT_FALSE(has_hex_prefix("ab"));
  EXPECT_FALSE(has_hex_prefix("0"));
  EXPECT_FALSE(has_hex_prefix("x0ab"));
}

}  // namespace
}  // namespace campaign_desk

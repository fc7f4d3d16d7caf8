// A proxy URL with its password, held in a WipedString: what it held is
// overwritten, not merely forgotten, when it is cleared or moved away.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "exchange/crypto/wiped_string.h"

namespace campaign_desk::testing {
namespace {

// Every byte of the string's own buffer (it still owns it) is zero.
bool buffer_is_zero(const std::string& text) {
  const char* buffer = text.data();
  return std::all_of(buffer, buffer + text.capacity(), [](char c) { return c == '\0'; });
}

TEST(WipedString, ClearingOverwritesTheWholeBufferAndAMovedFromSourceKeepsNothing) {
  WipedString proxy(std::string("socks5://trader:pa55-w0rd!@127.0.0.1:1080"));
  proxy.clear();
  EXPECT_TRUE(proxy.empty());
  EXPECT_TRUE(buffer_is_zero(proxy.str()));

  // A short text lives inside the string object; a plain move copies it and
  // leaves the characters behind in the source.
  for (const char* text : {"pa55-w0rd!", "socks5://trader:pa55-w0rd!@127.0.0.1:1080"}) {
    WipedString source(text);
    const WipedString taken(std::move(source));
    EXPECT_EQ(taken, text);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): what stays behind is the point
    EXPECT_TRUE(buffer_is_zero(source.str())) << text;

    WipedString assigned_from(text);
    WipedString assigned("http://127.0.0.1:3128");
    assigned = std::move(assigned_from);
    EXPECT_EQ(assigned, text);
    EXPECT_TRUE(buffer_is_zero(assigned_from.str())) << text;  // NOLINT(bugprone-use-after-move)
  }
}

}  // namespace
}  // namespace campaign_desk::testing

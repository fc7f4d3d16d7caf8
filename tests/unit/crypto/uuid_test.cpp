#include "exchange/crypto/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace campaign_desk::crypto {
namespace {

TEST(UuidV4, IsLowercaseHyphenatedVersion4) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, form)) << id;
  }
}

TEST(UuidV4, DoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) EXPECT_TRUE(seen.insert(uuid_v4()).second);
}

}  // namespace
}  // namespace campaign_desk::crypto

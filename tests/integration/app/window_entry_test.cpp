// campaign_desk asked for its window where no display can be had: one line
// pointing at --headless and exit code 2 (not Qt's abort, 134), before the
// sandbox starts or anything is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/integration/app/program_support.h"

namespace campaign_desk {
namespace {

TEST(WindowEntry, WithoutADisplayPointsAtHeadlessAndExitsWithTwo) {
  if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
  testing::TempDir dir;
  const struct {
    const char* what;
    std::string platform;  // empty: unset
  } cases[] = {{"no display and no platform", ""}, {"X11 chosen without an X11 display", "xcb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ProgramResult result =
        testing::run_program({testing::program_path("campaign_desk"), "--sandbox", "--data-dir", dir.path() + "/data"},
                             dir.path(), std::nullopt, std::chrono::seconds(20),
                             {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", c.platform}});
    EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
    EXPECT_NE(result.err.find("campaign_desk --headless"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/data")) << "nothing started, nothing written";
  }
}

}  // namespace
}  // namespace campaign_desk

// Whether the window can open: a display named in the environment, or a Qt
// platform that needs none; otherwise one line pointing at --headless.
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <map>

namespace campaign_desk::app {
namespace {

TEST(DisplayCheck, NeedsADisplayOrAPlatformThatNeedsNone) {
  const struct {
    std::map<std::string, std::string> environment;
    bool opens;
  } cases[] = {
      {{}, false},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},  // set but empty counts as unset
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},  // X11 chosen, and no X11 display
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":1"}}, false},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true},  // the list's fallback
      {{{"QT_QPA_PLATFORM", " ; "}, {"DISPLAY", ":1"}}, true},        // no choice: Qt's default
      {{{"QT_QPA_PLATFORM", " ; "}}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    SCOPED_TRACE(shown);
    const auto problem = missing_display_problem([&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(!problem.has_value(), c.opens) << problem.value_or("");
    if (problem) {
      EXPECT_NE(problem->find("--headless"), std::string::npos);
      EXPECT_EQ(problem->find('\n'), std::string::npos) << "one line";
    }
  }
}

}  // namespace
}  // namespace campaign_desk::app

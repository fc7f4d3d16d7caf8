#pragma once

#include <functional>
#include <optional>
#include <string>

namespace campaign_desk::app {

// Looks up an environment variable: nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// Why the window cannot open, or nothing when Qt can find a display: an X11
// or Wayland display named in DISPLAY or WAYLAND_DISPLAY, or a platform in
// QT_QPA_PLATFORM that needs neither (offscreen, minimal, vnc, a framebuffer).
// Without one, QApplication would abort the process with its own message.
std::optional<std::string> missing_display_problem(const EnvironmentLookup& environment = process_environment);

}  // namespace campaign_desk::app

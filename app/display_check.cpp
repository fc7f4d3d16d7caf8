#include "app/display_check.h"

#include <cstdlib>
#include <string_view>

#include "common/text.h"

namespace campaign_desk::app {
namespace {

bool set_and_not_empty(const EnvironmentLookup& environment, const char* name) {
  const auto value = environment(name);
  return value && !value->empty();
}

// One entry of QT_QPA_PLATFORM ("xcb", "wayland-egl", "vnc:size=800x600"):
// whether it can open with the displays the environment names.
bool platform_can_open(std::string_view entry, bool x11, bool wayland) {
  const std::string_view name = trim(entry.substr(0, entry.find(':')));
  if (name.empty()) return false;
  if (name == "xcb") return x11;
  if (name.starts_with("wayland")) return wayland;
  return true;  // offscreen, minimal, vnc, linuxfb, eglfs: no display server needed
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> missing_display_problem(const EnvironmentLookup& environment) {
  const bool x11 = set_and_not_empty(environment, "DISPLAY");
  const bool wayland = set_and_not_empty(environment, "WAYLAND_DISPLAY");
  const std::string platforms = environment("QT_QPA_PLATFORM").value_or("");
  if (platforms.find_first_not_of(" ;") == std::string::npos) {
    if (x11 || wayland) return std::nullopt;
  } else {
    // Qt tries the entries of a ';'-separated list in order.
    for (std::size_t start = 0; start <= platforms.size();) {
      const std::size_t end = platforms.find(';', start);
      const std::string_view entry =
          std::string_view(platforms).substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (platform_can_open(entry, x11, wayland)) return std::nullopt;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return "找不到可用的显示（DISPLAY、WAYLAND_DISPLAY、QT_QPA_PLATFORM），窗口无法打开：没有桌面时请用 "
         "campaign_desk --headless（沙盒演示：campaign_desk --headless --sandbox）";
}

}  // namespace campaign_desk::app

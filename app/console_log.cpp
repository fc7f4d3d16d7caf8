/*
 * Stamps messages with the local time and lays out their further lines under the first.
 */
#include "app/console_log.h"

#include "common/console_output.h"

namespace campaign_desk::app {

std::string log_time_text(std::time_t time) {
  // localtime_r fills this local struct, so threads logging at once do not share a static buffer.
  std::tm local{};
  localtime_r(&time, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string user_log_entry(std::string_view time_text, std::string_view message) {
  std::string prefix = "[" + std::string(time_text) + "] ";
  // Taken before prefix is moved from: "[12:00:00] " gives 11 spaces.
  const std::string indent(prefix.size(), ' ');
  std::string entry = std::move(prefix);
  for (std::size_t start = 0;;) {
    const std::size_t end = message.find('\n', start);
    std::string_view line = message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Text with CRLF line ends would otherwise carry a stray carriage return into the log.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    entry += line;
    if (end == std::string_view::npos) break;
    entry += '\n';
    entry += indent;
    start = end + 1;
  }
  return entry;
}

UserLog standard_output_log() {
  return [](const std::string& message) { print_line(user_log_entry(log_time_text(std::time(nullptr)), message)); };
}

}  // namespace campaign_desk::app

/*
 * Builds the recorder's settings for a data folder from the defaults, the file's path and an
 * optional interval from the environment.
 */
#include "history/history_settings.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/number_text.h"

namespace campaign_desk {

HistoryRecorderSettings history_settings_for(const std::filesystem::path& data_dir) {
  HistoryRecorderSettings settings;
  settings.file = data_dir / kHistoryFileName;
  const char* text = std::getenv(kHistoryIntervalVariable);
  // A variable set to nothing counts as unset; unreadable text and numbers out of range, such as 0
  // or 3601, raise the same error.
  if (text && *text) {
    const auto seconds = parse_whole_number(text);
    if (!seconds || *seconds < 1 || *seconds > 3600)
      throw std::invalid_argument(std::string(kHistoryIntervalVariable) +
                                  " must be whole seconds from 1 to 3600: " + text);
    settings.interval_seconds = *seconds;
  }
  return settings;
}

}  // namespace campaign_desk

#pragma once

#include <filesystem>

#include "history/history_recorder.h"

namespace campaign_desk {

inline constexpr const char* kHistoryFileName = "history.sqlite3";
inline constexpr const char* kHistoryIntervalVariable = "CAMPAIGN_DESK_HISTORY_INTERVAL_SECONDS";

// The history of a data folder: its file there, and the interval from
// CAMPAIGN_DESK_HISTORY_INTERVAL_SECONDS (whole seconds from 1 to 3600;
// 300 when unset). Throws std::invalid_argument on any other value.
HistoryRecorderSettings history_settings_for(const std::filesystem::path& data_dir);

}  // namespace campaign_desk

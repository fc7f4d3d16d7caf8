#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace campaign_desk {

// How much a folder of daily log files may hold.
struct LogFolderLimits {
  static constexpr std::size_t kKeptDays = 14;
  static constexpr std::uintmax_t kMaxBytes = std::uintmax_t{2} * 1024 * 1024 * 1024;

  std::size_t keep_days = kKeptDays;     // the newest days kept, today included
  std::uintmax_t max_bytes = kMaxBytes;  // all day files together, compressed ones as they are on disk
};

// The day files of a log folder: "campaign_desk-YYYY-MM-DD.log", and the
// older days compressed as "campaign_desk-YYYY-MM-DD.log.gz".
inline constexpr const char* kLogFilePrefix = "campaign_desk-";

// Whether the file name is a day file, plain or compressed.
bool is_log_day_file(const std::string& name);

// Brings the folder within its limits, leaving `current` (the file being
// written) untouched: every other plain day file is gzipped (then removed),
// the days beyond the newest `keep_days` are removed, and then the oldest
// files go one by one while all day files together exceed `max_bytes`.
// Other files in the folder are never touched. Stops early when `stop` is
// raised (a compression under way is abandoned, its part file removed).
// Returns the bytes the day files other than `current` hold afterwards.
std::uintmax_t tidy_log_folder(const std::filesystem::path& folder, const std::filesystem::path& current,
                               const LogFolderLimits& limits, const std::atomic<bool>& stop);

// Gzips `from` into `to` (written as "{to}.part", mode 0600, renamed when
// complete). False, with nothing left at `to`, when it fails or `stop` rises.
bool gzip_file(const std::filesystem::path& from, const std::filesystem::path& to, const std::atomic<bool>& stop);

}  // namespace campaign_desk

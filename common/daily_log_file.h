#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace campaign_desk::gui {

// The user log on disk: one file a day, "campaign_desk-YYYY-MM-DD.log" in
// its folder, each line "[YYYY-MM-DD HH:MM:SS] message"; when a day's file is
// opened, only the newest `keep` day files stay. Used on one thread.
class DailyLogFile {
 public:
  static constexpr std::size_t kKeptDays = 14;

  explicit DailyLogFile(std::filesystem::path folder, std::size_t keep = kKeptDays);

  // Writes the message (all of its lines) stamped with `when`. A folder or
  // file that cannot be written is reported once on standard error.
  void write(const std::string& message, std::time_t when);
  void flush();

  const std::filesystem::path& folder() const { return folder_; }
  // The file of that local day.
  std::filesystem::path file_of(std::time_t when) const;

 private:
  void open_day(const std::string& day, std::time_t when);
  void remove_old_days() const;

  const std::filesystem::path folder_;
  const std::size_t keep_;
  std::string day_;
  std::ofstream out_;
  bool failure_reported_ = false;
};

}  // namespace campaign_desk::gui

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include "common/log_folder.h"

namespace campaign_desk {

// The user log on disk: one file a day, "campaign_desk-YYYY-MM-DD.log" in
// its folder, each line "[YYYY-MM-DD HH:MM:SS] message". The folder stays
// within its limits (LogFolderLimits): whenever a day's file is opened, and
// whenever the folder grows past its size cap, a thread of its own gzips the
// older days and removes what is beyond the kept days or the cap, oldest
// first. A day whose own file reaches the cap ends with one line saying so,
// and nothing more of that day is written. A folder this creates is made
// 0700; the files are 0600. Used on one thread (the tidying thread touches
// only the other files).
// The line that marks lines lost to a failed write: "⚠️ 日志写入失败，丢失 N 行".
std::string lost_lines_text(std::size_t count);

class DailyLogFile {
 public:
  static constexpr std::size_t kKeptDays = LogFolderLimits::kKeptDays;

  // The call that writes to the file, as ::write: tests put a full disk in its place.
  using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
  // Told the file once when an open or write fails (beside the diagnostic
  // log's line), and once when a line is written whole again after that.
  using FailureReporter = std::function<void(const std::filesystem::path& file)>;

  // A file that could not be opened is tried again after this many seconds
  // of the lines' times (the folder may have come back).
  static constexpr std::time_t kReopenAfterSeconds = 30;

  explicit DailyLogFile(std::filesystem::path folder, LogFolderLimits limits = {}, WriteCall write_call = {},
                        FailureReporter on_failure = {}, FailureReporter on_recovery = {});
  // Stops the tidying; a compression under way is left for the next run.
  ~DailyLogFile();
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Writes the message (all of its lines) stamped with `when`, straight to
  // the file. A folder or file that cannot be written is reported once, to
  // the diagnostic log and to the failure reporter, and its recovery once,
  // to the recovery reporter. A line that could not be written whole (a
  // full disk, or no file open) is counted as lost; the next line written
  // begins on a line of its own, after lost_lines_text naming how many were lost.
  void write(const std::string& message, std::time_t when);

  const std::filesystem::path& folder() const { return folder_; }
  // The file of that local day.
  std::filesystem::path file_of(std::time_t when) const;
  // Waits until the tidying asked for so far has finished.
  void wait_for_tidying();

 private:
  void open_day(const std::string& day, std::time_t when);
  // Writes the text; false when it did not go out whole.
  bool append(const std::string& text);
  void report_failure();
  void report_recovery();
  void request_tidying();
  void tidy_loop();

  const std::filesystem::path folder_;
  const LogFolderLimits limits_;
  std::string day_;
  int fd_ = -1;
  std::filesystem::path current_;
  std::uintmax_t current_bytes_ = 0;
  bool day_full_ = false;
  bool failure_reported_ = false;  // and not yet its recovery
  std::time_t next_open_ = 0;       // when a file that did not open is tried again
  const WriteCall write_call_;
  const FailureReporter on_failure_;
  const FailureReporter on_recovery_;
  std::size_t lost_lines_ = 0;  // since the last line written whole
  bool torn_ = false;           // the file ends inside a line

  std::mutex tidy_mutex_;
  std::condition_variable tidy_changed_;
  std::filesystem::path tidy_current_;  // under tidy_mutex_
  bool tidy_wanted_ = false;            // under tidy_mutex_
  bool tidying_ = false;                // under tidy_mutex_
  std::atomic<bool> tidy_outstanding_{false};  // asked for and not yet finished
  std::atomic<bool> stop_{false};
  std::atomic<std::uintmax_t> other_bytes_{0};
  std::thread tidier_;
};

}  // namespace campaign_desk

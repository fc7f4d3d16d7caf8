/*
 * Appends time-stamped lines to one log file per local day and keeps the folder's size in check.
 * write() opens the day's file when needed, builds the text and passes it to append(), while a
 * background thread, started by the first successful open, runs tidy_log_folder and publishes the
 * other files' size in other_bytes_. Requests to that thread go through flags set under
 * tidy_mutex_; the descriptor, byte count and failure state have no lock here, so calls to write()
 * must not overlap.
 */
#include "common/daily_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/diag_log.h"

namespace campaign_desk {
namespace {

std::string local_text(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::string lost_lines_text(std::size_t count) {
  return "⚠️ 日志写入失败，丢失 " + std::to_string(count) + " 行";
}

DailyLogFile::DailyLogFile(std::filesystem::path folder, LogFolderLimits limits, WriteCall write_call,
                           FailureReporter on_failure, FailureReporter on_recovery)
    : folder_(std::move(folder)),
      limits_(limits),
      write_call_(write_call ? std::move(write_call) : WriteCall(::write)),
      on_failure_(std::move(on_failure)),
      on_recovery_(std::move(on_recovery)) {}

DailyLogFile::~DailyLogFile() {
  {
    // Setting stop_ under the mutex keeps the tidier from missing the wakeup between its check and
    // its wait.
    std::lock_guard lock(tidy_mutex_);
    stop_ = true;
  }
  tidy_changed_.notify_all();
  if (tidier_.joinable()) tidier_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path DailyLogFile::file_of(std::time_t when) const {
  return folder_ / (kLogFilePrefix + local_text(when, "%Y-%m-%d") + ".log");
}

void DailyLogFile::write(const std::string& message, std::time_t when) {
  const std::string day = local_text(when, "%Y-%m-%d");
  // A new day opens at once; after a failed open, the same day is tried again only from next_open_
  // on.
  if (day != day_ || (fd_ < 0 && when >= next_open_)) open_day(day, when);
  if (day_full_) return;
  if (fd_ < 0) {
    ++lost_lines_;
    return;
  }
  const std::string stamp = '[' + local_text(when, "%Y-%m-%d %H:%M:%S") + "] ";
  std::string line = stamp + message + '\n';
  // With a limit of 1000 and 990 bytes in the file, a 20-byte line is replaced by the notice.
  if (current_bytes_ + line.size() > limits_.max_bytes) {
    // This day alone fills the folder: say so once, and keep the rest off the disk.
    day_full_ = true;
    line = stamp + "⚠️ 日志文件夹已达上限（" + std::to_string(limits_.max_bytes) + " 字节），今天其余的日志不再写入文件\n";
  }
  // After a failed write: a line of its own, first the count of what was lost.
  std::string text = torn_ ? "\n" : "";
  if (lost_lines_ > 0) text += stamp + lost_lines_text(lost_lines_) + '\n';
  text += line;
  if (append(text)) {
    lost_lines_ = 0;
    torn_ = false;
    report_recovery();
  } else {
    ++lost_lines_;
  }
  // Over the cap with the older files: one tidying at a time removes them.
  if (current_bytes_ + other_bytes_.load() > limits_.max_bytes && !tidy_outstanding_.load()) request_tidying();
}

bool DailyLogFile::append(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    // A short write continues where it stopped; on failure the bytes already out still count
    // below.
    const ssize_t n = write_call_(fd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      report_failure();
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  current_bytes_ += written;
  // A write that stopped mid-line makes the next one start with a newline; if nothing went out,
  // the earlier value stands.
  if (written > 0) torn_ = text[written - 1] != '\n';
  return written == text.size();
}

void DailyLogFile::report_failure() {
  if (failure_reported_) return;
  failure_reported_ = true;
  diag::logger(diag::kProgramLogger)->error("user log file cannot be written: {}", current_.string());
  if (on_failure_) on_failure_(current_);
}

void DailyLogFile::report_recovery() {
  if (!failure_reported_) return;
  failure_reported_ = false;  // a later failure is told again
  diag::logger(diag::kProgramLogger)->info("user log file written again: {}", current_.string());
  if (on_recovery_) on_recovery_(current_);
}

void DailyLogFile::open_day(const std::string& day, std::time_t when) {
  // Recorded before the open, so that a failed open doesn't look like a new day on every line and
  // bypass the retry delay.
  day_ = day;
  day_full_ = false;
  torn_ = false;  // a new file; what was lost is still counted
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code error;
  // Only a folder created here gets owner-only permissions; an existing one keeps its own.
  if (!std::filesystem::exists(folder_, error) && std::filesystem::create_directories(folder_, error))
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
  current_ = file_of(when);
  fd_ = ::open(current_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    next_open_ = when + kReopenAfterSeconds;
    report_failure();
    return;
  }
  ::fchmod(fd_, 0600);  // a file an older version left readable to others
  struct stat status {};
  // The file may already hold lines from an earlier run, so counting starts at its present size.
  current_bytes_ = ::fstat(fd_, &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
  day_full_ = current_bytes_ >= limits_.max_bytes;
  request_tidying();
}

void DailyLogFile::request_tidying() {
  {
    std::lock_guard lock(tidy_mutex_);
    tidy_current_ = current_;
    tidy_wanted_ = true;
    tidy_outstanding_ = true;
    if (!tidier_.joinable()) tidier_ = std::thread([this] { tidy_loop(); });
  }
  tidy_changed_.notify_all();
}

void DailyLogFile::tidy_loop() {
  std::unique_lock lock(tidy_mutex_);
  for (;;) {
    tidy_changed_.wait(lock, [&] { return stop_ || tidy_wanted_; });
    if (stop_) return;
    // Cleared before the scan, so a request arriving during it triggers another round.
    tidy_wanted_ = false;
    tidying_ = true;
    const std::filesystem::path current = tidy_current_;
    // The scan runs unlocked, so request_tidying() needn't wait for the disk.
    lock.unlock();
    other_bytes_ = tidy_log_folder(folder_, current, limits_, stop_);
    lock.lock();
    tidying_ = false;
    // Stays set while a newer request is pending, which keeps write() from asking again for each
    // line.
    if (!tidy_wanted_) tidy_outstanding_ = false;
    tidy_changed_.notify_all();
  }
}

void DailyLogFile::wait_for_tidying() {
  std::unique_lock lock(tidy_mutex_);
  // tidying_ covers a request already taken but still running; stop_ releases the waiter at
  // shutdown.
  tidy_changed_.wait(lock, [&] { return stop_ || (!tidy_wanted_ && !tidying_); });
}

}  // namespace campaign_desk

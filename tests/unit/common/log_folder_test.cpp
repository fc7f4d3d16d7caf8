// The daily user-log files and their folder: older days gzipped, the newest
// 14 days kept, a size cap removing the oldest files first, private modes.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fstream>
#include <map>

#include "common/daily_log_file.h"
#include "common/log_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kDay = 86400;

std::string read_gzip(const fs::path& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return "<cannot open>";
  std::string text;
  char buffer[4096];
  for (int got; (got = gzread(gz, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  gzclose(gz);
  return text;
}

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

// Every file of the folder by name, with its size.
std::map<std::string, std::uintmax_t> listing(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = entry.file_size();
  return files;
}

std::string day_name(const std::string& day, const char* suffix = ".log") {
  return std::string(kLogFilePrefix) + day + suffix;
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class LogFolder : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path folder = fs::path(dir.path()) / "logs";
  std::atomic<bool> no_stop{false};
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(LogFolder, OlderDaysAreGzippedAndTheCurrentFileIsLeftAlone) {
  const std::string yesterday_text = "[2026-03-01 23:59:59] 多行\nsecond line\n";
  write_file(folder / day_name("2026-03-01"), yesterday_text);
  write_file(folder / day_name("2026-03-02"), "today\n");
  // What an interrupted run leaves: a part file, and a day whose .gz was complete.
  write_file(folder / day_name("2026-02-27", ".log.gz.part"), "half");
  ASSERT_TRUE(gzip_file(folder / day_name("2026-03-02"), folder / day_name("2026-02-28", ".log.gz"), no_stop));
  write_file(folder / day_name("2026-02-28"), "today\n");
  write_file(folder / "notes.txt", "not a day file");

  tidy_log_folder(folder, folder / day_name("2026-03-02"), {}, no_stop);

  const std::map<std::string, std::uintmax_t> files = listing(folder);
  std::vector<std::string> names;
  for (const auto& [name, size] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{day_name("2026-02-28", ".log.gz"), day_name("2026-03-01", ".log.gz"),
                                             day_name("2026-03-02"), "notes.txt"}));
  EXPECT_EQ(read_gzip(folder / day_name("2026-03-01", ".log.gz")), yesterday_text);
  EXPECT_EQ(testing::read_text_file((folder / day_name("2026-03-02")).string()), "today\n");
  EXPECT_EQ(mode_of(folder / day_name("2026-03-01", ".log.gz")), 0600u);
}

TEST_F(LogFolder, TheSizeCapRemovesTheOldestFilesFirstAndNeverTheCurrentOne) {
  const struct {
    const char* what;
    std::uintmax_t cap;
    std::vector<std::string> left;  // days left, oldest first
  } cases[] = {
      {"under the cap", 1000, {"01", "02", "03", "04"}},
      {"exactly the cap", 400, {"01", "02", "03", "04"}},
      {"one over", 399, {"02", "03", "04"}},
      {"room for the current day only", 100, {"04"}},
      {"the current day alone is over the cap", 10, {"04"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Four days of 100 bytes, already compressed but for the current one.
    for (const char* day : {"01", "02", "03"})
      write_file(folder / day_name(std::string("2026-04-") + day, ".log.gz"), std::string(100, 'x'));
    const fs::path current = folder / day_name("2026-04-04");
    write_file(current, std::string(100, 'y'));

    const std::uintmax_t others = tidy_log_folder(folder, current, {14, c.cap}, no_stop);

    std::vector<std::string> left;
    for (const auto& [name, size] : listing(folder)) left.push_back(name.substr(std::string(kLogFilePrefix).size() + 8, 2));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(others, (c.left.size() - 1) * 100);
  }
}

TEST_F(LogFolder, OnlyTheNewestFourteenDaysStay) {
  const std::time_t now = std::time(nullptr);
  DailyLogFile log(folder);
  for (int days_ago = 1; days_ago <= 20; ++days_ago) write_file(log.file_of(now - days_ago * kDay), "old\n");
  // A day kept both ways (a run that ended between compressing and removing) counts once.
  ASSERT_TRUE(gzip_file(log.file_of(now - 2 * kDay), fs::path(log.file_of(now - 2 * kDay).string() + ".gz"), no_stop));
  write_file(folder / "notes.txt", "not a day file\n");

  log.write("today", now);
  log.wait_for_tidying();

  std::vector<std::string> days;
  for (const auto& [name, size] : listing(folder))
    if (is_log_day_file(name)) days.push_back(name);
  ASSERT_EQ(days.size(), DailyLogFile::kKeptDays);
  EXPECT_EQ(days.back(), log.file_of(now).filename().string());
  EXPECT_EQ(days.front(), log.file_of(now - 13 * kDay).filename().string() + ".gz");
  for (std::size_t i = 0; i + 1 < days.size(); ++i) EXPECT_TRUE(days[i].ends_with(".log.gz")) << days[i];
  EXPECT_EQ(read_gzip(folder / days.front()), "old\n");
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST(DailyLogFile, CreatesAPrivateFolderAndFilesAndTurnsTheDayOver) {
  testing::TempDir dir;
  const fs::path folder = fs::path(dir.path()) / "new" / "logs";
  const std::time_t now = std::time(nullptr);
  const fs::path yesterday_file = fs::path(folder) / DailyLogFile(folder).file_of(now - kDay).filename();
  {
    DailyLogFile log(folder);
    log.write("first line\nsecond", now - kDay);
    log.write("a new day", now);  // opens today's file; yesterday's is gzipped
    log.wait_for_tidying();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(log.file_of(now)), 0600u);
    EXPECT_FALSE(fs::exists(yesterday_file));
    const std::string old = read_gzip(yesterday_file.string() + ".gz");
    EXPECT_TRUE(old.starts_with("[")) << old;
    EXPECT_TRUE(old.ends_with("] first line\nsecond\n")) << old;
    EXPECT_TRUE(testing::read_text_file(log.file_of(now).string()).ends_with("] a new day\n"));
  }
  // An older file readable by others is made private when written again.
  fs::permissions(DailyLogFile(folder).file_of(now), fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
  DailyLogFile again(folder);
  again.write("more", now);
  EXPECT_EQ(mode_of(again.file_of(now)), 0600u);
}

// A folder that cannot be made (a file stands in its place): nothing is
// written, and the failure is told once however many lines come.
TEST(DailyLogFile, AFileThatCannotBeOpenedIsToldOnce) {
  testing::TempDir dir;
  const fs::path blocker = fs::path(dir.path()) / "logs";
  std::ofstream(blocker) << "not a folder";
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> failures;
  DailyLogFile log(blocker, {}, {}, [&](const fs::path& file) { failures.push_back(file); });
  log.write("one", now);
  log.write("two", now);
  EXPECT_EQ(failures, std::vector<fs::path>{log.file_of(now)});
}

TEST(DailyLogFile, GrowingPastTheCapRemovesOlderDaysThenStopsTheDayWithOneLine) {
  testing::TempDir dir;
  const fs::path folder = fs::path(dir.path()) / "logs";
  fs::create_directories(folder);
  const std::time_t now = std::time(nullptr);
  DailyLogFile log(folder, {14, 2000});
  for (int days_ago = 1; days_ago <= 3; ++days_ago)
    write_file(fs::path(log.file_of(now - days_ago * kDay).string() + ".gz"), std::string(500, 'z'));
  log.write("start", now);
  log.wait_for_tidying();
  ASSERT_EQ(listing(folder).size(), 4u) << "within the cap: nothing removed";

  const std::string line(90, 'a');  // about 113 bytes with the stamp
  const auto write_and_tidy = [&](int lines) {
    for (int i = 0; i < lines; ++i) {
      log.write(line, now);
      log.wait_for_tidying();
    }
  };
  write_and_tidy(10);  // ~1150 bytes: over the cap with the older days
  std::uintmax_t total = 0;
  for (const auto& [name, size] : listing(folder)) total += size;
  EXPECT_LE(total, 2000u);
  EXPECT_FALSE(fs::exists(log.file_of(now - 3 * kDay).string() + ".gz")) << "the oldest goes first";
  EXPECT_TRUE(fs::exists(log.file_of(now - 1 * kDay).string() + ".gz"));

  write_and_tidy(40);  // today alone reaches the cap
  const std::string today = testing::read_text_file(log.file_of(now).string());
  EXPECT_LE(today.size(), 2000u + 200u);
  EXPECT_NE(today.find("⚠️ 日志文件夹已达上限（2000 字节），今天其余的日志不再写入文件"), std::string::npos);
  EXPECT_TRUE(today.ends_with("今天其余的日志不再写入文件\n")) << "nothing after the notice";
  const auto size_before = fs::file_size(log.file_of(now));
  log.write(line, now);
  EXPECT_EQ(fs::file_size(log.file_of(now)), size_before);
  EXPECT_EQ(listing(folder).size(), 1u) << "only today's file is left";
}

// A disk that fills up: the write of a line stops part-way (or takes
// nothing), and later the disk has room again.
TEST(DailyLogFile, ALineCutByAFullDiskIsEndedAndTheLostLinesAreCounted) {
  testing::TempDir dir;
  const fs::path folder = fs::path(dir.path()) / "logs";
  const std::time_t now = std::time(nullptr);
  std::size_t room = std::numeric_limits<std::size_t>::max();  // bytes the disk still takes
  std::vector<fs::path> failures;
  DailyLogFile log(
      folder, {},
      [&](int fd, const void* data, std::size_t size) -> ssize_t {
        if (room == 0) {
          errno = ENOSPC;
          return -1;
        }
        const std::size_t taken = std::min(size, room);
        room -= taken;
        return ::write(fd, data, taken);
      },
      [&](const fs::path& file) { failures.push_back(file); });
  log.write("before", now);
  EXPECT_TRUE(failures.empty());
  room = 30;  // the stamp (22 bytes) and 8 bytes of the message
  log.write("this line is cut by the full disk", now);
  log.write("this one finds no room at all", now);
  EXPECT_EQ(failures, std::vector<fs::path>{log.file_of(now)}) << "told once, with the file";
  room = std::numeric_limits<std::size_t>::max();
  log.write("after", now);
  log.write("and on", now);

  const std::string text = testing::read_text_file(log.file_of(now).string());
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "every line is ended: " << text;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_TRUE(lines[0].ends_with("] before"));
  EXPECT_TRUE(lines[1].ends_with("] this lin")) << "the torn line, ended before the next";
  EXPECT_TRUE(lines[2].ends_with("] " + lost_lines_text(2))) << lines[2];
  EXPECT_EQ(lost_lines_text(2), "⚠️ 日志写入失败，丢失 2 行");
  EXPECT_TRUE(lines[3].ends_with("] after"));
  EXPECT_TRUE(lines[4].ends_with("] and on")) << "counted once: no mark after a line written whole";
}

// Each spell of failure is told once and its end once, whatever number of
// lines fail or succeed: a disk that fills and empties twice, and a folder
// that cannot be made until the file in its place goes (tried again after
// the reopening wait of the lines' own times, the lines meanwhile counted).
TEST(DailyLogFile, AFailureAndItsRecoveryAreToldOnceEachSpell) {
  testing::TempDir dir;
  const std::time_t now = 1767269820;  // 12:17 UTC: no time zone puts a midnight within the next minute
  std::vector<std::string> told;
  const auto reporter = [&told](const char* what) {
    return [&told, what](const fs::path& file) { told.push_back(what + (" " + file.filename().string())); };
  };
  {
    bool full = false;
    DailyLogFile log(
        fs::path(dir.path()) / "disk", {},
        [&](int fd, const void* data, std::size_t size) -> ssize_t {
          if (!full) return ::write(fd, data, size);
          errno = ENOSPC;
          return -1;
        },
        reporter("failing"), reporter("recovered"));
    const std::string file = log.file_of(now).filename().string();
    const struct {
      bool full;
      int lines;
    } spells[] = {{false, 2}, {true, 3}, {false, 2}, {true, 1}, {false, 1}};
    for (const auto& spell : spells) {
      full = spell.full;
      for (int i = 0; i < spell.lines; ++i) log.write("line", now);
    }
    EXPECT_EQ(told, (std::vector<std::string>{"failing " + file, "recovered " + file, "failing " + file,
                                              "recovered " + file}));
  }

  told.clear();
  const fs::path blocker = fs::path(dir.path()) / "logs";
  std::ofstream(blocker) << "not a folder";
  DailyLogFile log(blocker, {}, {}, reporter("failing"), reporter("recovered"));
  const std::string file = log.file_of(now).filename().string();
  log.write("lost one", now);
  fs::remove(blocker);
  log.write("lost two", now + DailyLogFile::kReopenAfterSeconds - 1);  // too soon to try again
  EXPECT_EQ(told, std::vector<std::string>{"failing " + file});
  log.write("back", now + DailyLogFile::kReopenAfterSeconds);
  log.write("and on", now + DailyLogFile::kReopenAfterSeconds);
  EXPECT_EQ(told, (std::vector<std::string>{"failing " + file, "recovered " + file}));
  const std::string text = testing::read_text_file(log.file_of(now).string());
  EXPECT_NE(text.find("] " + lost_lines_text(2) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] back\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("] and on\n")) << text;
}

}  // namespace
}  // namespace campaign_desk

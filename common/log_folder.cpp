/*
 * Keeps a folder of daily logs within its limits by compressing older days, then deleting by day
 * count, then by total size. Files are picked by the exact form of their names, so anything else
 * in the folder is left alone. Compression writes to a part file and renames it once complete,
 * which lets a later run trust a compressed file it finds. A stop flag is checked between files
 * and between chunks, so a long tidying can be cut short.
 */
#include "common/log_folder.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/diag_log.h"

namespace campaign_desk {
namespace {

constexpr std::string_view kPlain = ".log";
constexpr std::string_view kCompressed = ".log.gz";
constexpr std::string_view kPart = ".part";
constexpr std::size_t kDateLength = 10;  // YYYY-MM-DD

bool is_date(std::string_view text) {
  if (text.size() != kDateLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the form is checked, not the calendar: "2024-99-99" passes.
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// The name as prefix + date + `suffix`.
bool has_day_form(std::string_view name, std::string_view suffix) {
  const std::string_view prefix = kLogFilePrefix;
  return name.size() == prefix.size() + kDateLength + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix) && is_date(name.substr(prefix.size(), kDateLength));
}

struct DayFile {
  std::filesystem::path path;
  std::string day;
  std::uintmax_t bytes = 0;
};

// The day files, oldest day first (a day's plain file before its compressed one).
std::vector<DayFile> day_files(const std::filesystem::path& folder) {
  std::vector<DayFile> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!is_log_day_file(name) || !entry.is_regular_file(error)) continue;
    const std::uintmax_t bytes = entry.file_size(error);
    // A file whose size cannot be read counts as 0 bytes.
    files.push_back({entry.path(), name.substr(std::string_view(kLogFilePrefix).size(), kDateLength),
                     error ? 0 : bytes});
  }
  // Directory order is unspecified. With the same folder and prefix, year-first dates sort as text
  // in date order.
  std::sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) { return a.path < b.path; });
  return files;
}

void remove_file(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace

bool is_log_day_file(const std::string& name) { return has_day_form(name, kPlain) || has_day_form(name, kCompressed); }

// Returns true only once `to` is in place; `from` is left for the caller to remove.
bool gzip_file(const std::filesystem::path& from, const std::filesystem::path& to, const std::atomic<bool>& stop) {
  const std::filesystem::path part = to.string() + std::string(kPart);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // On success the gzFile owns `out`; on failure `out` must still be closed by hand.
  gzFile gz = ::gzdopen(out, "wb6");
  if (!gz) {
    ::close(out);
    ::close(in);
    remove_file(part);
    return false;
  }
  bool ok = true;
  // A stop request waits for at most one 64 KiB chunk.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) {
      ok = false;
      break;
    }
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    if (::gzwrite(gz, buffer.data(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // Closing writes the last compressed data and the trailer, so a full disk may show only here.
  if (::gzclose(gz) != Z_OK) ok = false;  // closes `out` too
  std::error_code error;
  if (ok) std::filesystem::rename(part, to, error);
  if (!ok || error) {
    remove_file(part);
    return false;
  }
  return true;
}

std::uintmax_t tidy_log_folder(const std::filesystem::path& folder, const std::filesystem::path& current,
                               const LogFolderLimits& limits, const std::atomic<bool>& stop) {
  std::error_code error;
  // Part files of a compression that an earlier run did not finish.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kPart) && has_day_form(name.substr(0, name.size() - kPart.size()), kCompressed))
      remove_file(entry.path());
  }

  // The current day's file, and any of a later day, stay as they are: a
  // tidying that began before the day turned over still names the day
  // before as current, while the writer has opened the new day's file.
  const std::string current_name = current.filename().string();
  // If `current` is not a day file this is empty, and only that exact path is protected.
  const std::string current_day =
      is_log_day_file(current_name) ? current_name.substr(std::string_view(kLogFilePrefix).size(), kDateLength) : "";
  const auto in_use = [&](const DayFile& file) {
    return file.path == current || (!current_day.empty() && file.day >= current_day);
  };

  for (const DayFile& file : day_files(folder)) {
    // Stopping here skips both limits and returns 0 instead of a byte count.
    if (stop.load(std::memory_order_relaxed)) return 0;
    // The extension of "x.log.gz" is ".gz", so compressed files are passed over.
    if (in_use(file) || file.path.extension() != kPlain) continue;
    const std::filesystem::path compressed = file.path.string() + ".gz";
    // A compressed file that is already there is whole (it is renamed into place once complete).
    if (std::filesystem::exists(compressed, error) || gzip_file(file.path, compressed, stop)) {
      remove_file(file.path);
    } else if (!stop.load(std::memory_order_relaxed)) {
      // The plain file stays, and the next tidying tries it again.
      diag::logger(diag::kProgramLogger)->error("log file cannot be compressed: {}", file.path.string());
    }
  }

  // Listed again, since compression changed names and sizes.
  std::vector<DayFile> files = day_files(folder);
  std::vector<std::string> days;
  for (const auto& file : files)
    if (days.empty() || days.back() != file.day) days.push_back(file.day);
  // Days 01 to 05 with keep_days 3 give index 2, day 03, so 01 and 02 go. When there are few
  // enough days the text is empty, and no day sorts before it.
  const std::string oldest_kept = days.size() > limits.keep_days ? days[days.size() - limits.keep_days] : "";
  std::uintmax_t total = 0;
  std::vector<DayFile> kept;
  for (auto& file : files) {
    if (!in_use(file) && file.day < oldest_kept) {
      remove_file(file.path);
      continue;
    }
    // Files in use count toward the cap, though the loop below skips them.
    total += file.bytes;
    kept.push_back(std::move(file));
  }
  for (const auto& file : kept) {  // oldest first
    // With a cap of 100 and files of 40, 50 and 30, removing the 40 leaves 80 and the loop ends.
    if (total <= limits.max_bytes) break;
    if (in_use(file)) continue;
    remove_file(file.path);
    total -= file.bytes;
  }
  // Summed from a new listing, so it reflects what is really left on disk.
  std::uintmax_t others = 0;
  for (const auto& file : day_files(folder))
    if (file.path != current) others += file.bytes;
  return others;
}

}  // namespace campaign_desk

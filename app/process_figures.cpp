/*
 * Turns the text of two /proc files into CPU time, start time, thread count and resident memory,
 * then adds descriptor counts taken from the live process. The parsing half gets its text, tick
 * rate and page size as arguments, and the reading half supplies the real ones. A missing or
 * malformed field voids the whole result, whereas a failed descriptor count or limit does not.
 */
#include "app/process_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_text.h"
#include "common/number_text.h"

namespace campaign_desk::app {
namespace {

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold blanks and parentheses: the name ends at the last ")". The first
// field returned is the stat's third (the state).
std::vector<std::string_view> fields_after_name(std::string_view stat) {
  // Searching from the end matters: in "7 (a) b) S 1" the first ")" belongs to the name, and the
  // last one leaves "S" and "1".
  const auto name_end = stat.rfind(')');
  std::vector<std::string_view> fields;
  if (name_end == std::string_view::npos) return fields;
  std::string_view rest = stat.substr(name_end + 1);
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return fields;
}

// The boot time, from the "btime" line of /proc/stat.
std::optional<std::int64_t> boot_time(std::string_view system_stat) {
  std::size_t line_start = 0;
  while (line_start < system_stat.size()) {
    auto line_end = system_stat.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = system_stat.size();
    const std::string_view line = system_stat.substr(line_start, line_end - line_start);
    // Position 0 makes rfind a prefix test, so "btime" further along a line does not match.
    if (line.rfind("btime ", 0) == 0) return parse_whole_number(line.substr(6));
    line_start = line_end + 1;
  }
  return std::nullopt;
}

std::int64_t open_descriptors() {
  std::error_code error;
  std::int64_t count = 0;
  // The error_code overloads keep a failed open or step from throwing; the loop ends and the count
  // so far is returned, 0 if the folder never opened.
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

}  // namespace

std::optional<ProcessFigures> process_figures_of(std::string_view stat, std::string_view system_stat,
                                                 long clock_ticks_per_second, long page_size) {
  // Field n of the stat is fields[n - 3].
  const auto fields = fields_after_name(stat);
  // Field 24 is the highest one read, at index 21, hence at least 22 fields. The other two checks
  // also turn away the -1 that sysconf returns on failure.
  if (fields.size() < 22 || clock_ticks_per_second <= 0 || page_size <= 0) return std::nullopt;
  const auto field = [&](int number) { return parse_whole_number(fields[number - 3]); };
  const auto user = field(14), system = field(15), threads = field(20), start = field(22), resident_pages = field(24);
  const auto boot = boot_time(system_stat);
  if (!user || !system || !threads || !start || !resident_pages || !boot) return std::nullopt;

  const double ticks = static_cast<double>(clock_ticks_per_second);
  ProcessFigures figures;
  // With 100 ticks a second, 250 user and 50 system ticks make 3.0 seconds.
  figures.cpu_seconds = static_cast<double>(*user + *system) / ticks;
  figures.threads = *threads;
  // The start is counted in ticks since boot: boot time 1000 and 250 ticks at 100 a second give
  // 1002.5.
  figures.start_time_seconds = static_cast<double>(*boot) + static_cast<double>(*start) / ticks;
  figures.resident_memory_bytes = static_cast<double>(*resident_pages) * static_cast<double>(page_size);
  return figures;
}

std::optional<ProcessFigures> read_process_figures() {
  const auto stat = read_file_text("/proc/self/stat");
  const auto system_stat = read_file_text("/proc/stat");
  if (!stat || !system_stat) return std::nullopt;
  auto figures = process_figures_of(*stat, *system_stat, ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
  if (!figures) return std::nullopt;
  figures->open_fds = open_descriptors();
  rlimit limit{};
  // A failed call leaves max_fds empty, just as an unlimited one does.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    figures->max_fds = static_cast<std::int64_t>(limit.rlim_cur);
  return figures;
}

}  // namespace campaign_desk::app

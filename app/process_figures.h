#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace campaign_desk::app {

// What the process itself uses, as a metrics scrape reports it.
struct ProcessFigures {
  double resident_memory_bytes = 0;
  double cpu_seconds = 0;          // user and system time
  double start_time_seconds = 0;   // Unix time
  std::int64_t threads = 0;
  std::int64_t open_fds = 0;
  std::optional<std::int64_t> max_fds;  // the soft limit; nothing when unlimited
};

// The figures of /proc/<pid>/stat's text (`stat`) and /proc/stat's (`system_stat`,
// for the boot time the start time counts from). Nothing when either is not
// in the form Linux writes.
std::optional<ProcessFigures> process_figures_of(std::string_view stat, std::string_view system_stat,
                                                 long clock_ticks_per_second, long page_size);

// This process's figures, from /proc; nothing when /proc cannot be read.
std::optional<ProcessFigures> read_process_figures();

}  // namespace campaign_desk::app

/*
 * Counts a byte string in the parts of this process's memory that a core dump would include. The
 * mappings and their flags come from /proc/self/smaps, and their content is read through
 * /proc/self/mem in overlapping chunks. The read buffer is excluded from dumps because it would
 * otherwise add its own copies to the count.
 */
#include "tests/support/dumpable_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace campaign_desk::testing {
namespace {

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool readable = false;
  bool dumped = true;
  std::string path;
};

std::vector<Mapping> dumpable_mappings() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<Mapping> mappings;
  std::string line;
  while (std::getline(smaps, line)) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    // A mapping's header line starts with "start-end " in hexadecimal; the attribute lines after
    // it belong to the mapping last added.
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        std::all_of(line.begin(), line.begin() + static_cast<long>(dash), ::isxdigit)) {
      Mapping mapping;
      mapping.start = std::stoull(line.substr(0, dash), nullptr, 16);
      mapping.end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      mapping.readable = line.size() > space + 1 && line[space + 1] == 'r';
      std::istringstream fields(line);
      std::string skip;
      // Skips range, permissions, offset, device and inode; the path stays empty for an anonymous
      // mapping.
      for (int i = 0; i < 5; ++i) fields >> skip;
      fields >> mapping.path;
      mappings.push_back(mapping);
    } else if (line.rfind("VmFlags:", 0) == 0 && !mappings.empty()) {
      std::istringstream flags(line.substr(8));
      for (std::string flag; flags >> flag;)
        if (flag == "dd") mappings.back().dumped = false;
    }
  }
  std::erase_if(mappings, [](const Mapping& mapping) {
    return !mapping.readable || !mapping.dumped || mapping.path == "[vvar]" || mapping.path == "[vsyscall]";
  });
  return mappings;
}

}  // namespace

std::size_t count_in_dumpable_memory(std::string_view needle) {
  if (needle.empty()) return 0;
  // The buffer the memory is read into holds what it finds: it is left out
  // of the dump itself, and made before the mappings are listed.
  constexpr std::size_t kChunk = 1 << 20;
  // With a 4-byte needle, 1048580 bytes are read per step of 1048576. A match at offset 1048575 is
  // then whole in this read, while one at 1048576 is left to the next.
  const std::size_t size = kChunk + needle.size();
  void* buffer = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) return 0;
  ::madvise(buffer, size, MADV_DONTDUMP);
  auto* bytes = static_cast<char*>(buffer);

  const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::size_t found = 0;
  for (const Mapping& mapping : dumpable_mappings()) {
    for (std::uintptr_t at = mapping.start; at < mapping.end; at += kChunk) {
      const std::size_t want = std::min<std::uintptr_t>(mapping.end - at, size);
      const ssize_t got = ::pread(memory, bytes, want, static_cast<off_t>(at));
      // A part that cannot be read ends this mapping's scan, and the next mapping is still tried.
      if (got <= 0) break;
      const std::string_view seen(bytes, static_cast<std::size_t>(got));
      // Matches that start within this chunk; the overlap is for one that ends past it.
      const std::size_t limit = std::min<std::size_t>(seen.size(), kChunk);
      // Searching on from pos + 1 counts overlapping matches too: "aa" occurs twice in "aaa".
      for (std::size_t pos = seen.find(needle); pos != std::string_view::npos && pos < limit;
           pos = seen.find(needle, pos + 1))
        ++found;
    }
  }
  ::close(memory);
  ::munmap(buffer, size);
  return found;
}

}  // namespace campaign_desk::testing

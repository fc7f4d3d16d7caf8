#pragma once

#include <cstddef>
#include <string_view>

namespace campaign_desk::testing {

// How often `needle` occurs in the memory of this process that a core dump
// would hold: every readable mapping not marked "do not dump" (the "dd" of
// /proc/self/smaps, which libsodium's guarded allocations carry). Keep the
// needle itself in such memory (crypto::LockedBytes), or it counts.
std::size_t count_in_dumpable_memory(std::string_view needle);

// The sanitizers' runtimes keep freed blocks and shadow copies of their own:
// a scan there says nothing about the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryScanMeaningful = false;
#else
inline constexpr bool kMemoryScanMeaningful = true;
#endif

}  // namespace campaign_desk::testing

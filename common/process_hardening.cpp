/*
 * Sets two process attributes in the kernel, trying the second even when the first is refused.
 */
#include "common/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace campaign_desk {

bool harden_process() {
  const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  // The hard limit drops too, so an unprivileged process cannot raise it again.
  const rlimit no_core{0, 0};
  const bool no_core_file = ::setrlimit(RLIMIT_CORE, &no_core) == 0;
  return undumpable && no_core_file;
}

bool process_is_dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0; }

}  // namespace campaign_desk

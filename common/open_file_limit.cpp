/*
 * Brings the soft descriptor limit up to the hard one, capped at kWanted, and leaves a soft limit
 * that is already high enough alone.
 */
#include "common/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace campaign_desk {

long raise_open_file_limit() {
  constexpr rlim_t kWanted = 65536;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, limit.rlim_max);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target) return static_cast<long>(limit.rlim_cur);
  limit.rlim_cur = target;
  // After a refusal the limit is read back, because rlim_cur already holds the target.
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace campaign_desk

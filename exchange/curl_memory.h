#pragma once

namespace campaign_desk {

// Initialises libcurl (once per process, like curl_global_init) with memory
// functions that overwrite every block before they free it: the requests
// curl composes hold the Authorization header, and a freed block would keep
// the bearer token until the heap reuses it.
void init_curl_with_wiping_memory(long flags);

}  // namespace campaign_desk

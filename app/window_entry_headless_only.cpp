// Builds without the Qt window: the default mode says so.
#include <iostream>

#include "app/entry_points.h"

namespace campaign_desk::app {

int run_window(const EntryOptions&, int, char**) {
  std::cerr << "campaign_desk was built without its window; use --headless" << std::endl;
  return kExitUsage;
}

}  // namespace campaign_desk::app

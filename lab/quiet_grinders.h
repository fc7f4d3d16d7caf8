#pragma once

#include <string>

#include "common/console_output.h"
#include "common/diag_log.h"

namespace campaign_desk::lab {

// Keeps the simulated grinders' lines off the terminal while it lives: their
// standard-output lines and the diagnostic log on standard error (a lab run
// makes tens of thousands). Process-wide; one at a time.
class QuietGrinders {
 public:
  QuietGrinders() : previous_(set_print_receiver([](const std::string&) {})) { diag::set_stderr_enabled(false); }
  ~QuietGrinders() {
    diag::set_stderr_enabled(true);
    set_print_receiver(previous_);
  }
  QuietGrinders(const QuietGrinders&) = delete;
  QuietGrinders& operator=(const QuietGrinders&) = delete;

 private:
  LineReceiver previous_;
};

}  // namespace campaign_desk::lab

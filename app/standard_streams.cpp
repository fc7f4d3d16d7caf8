#include "app/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/console_output.h"
#include "common/diag_log.h"

namespace campaign_desk::app {
namespace {

// Called under print_line's lock, so lines never interleave.
void write_standard_output(const std::string& line) {
  static bool output_gone = false;  // EPIPE or EIO: nobody reads standard output any more
  if (output_gone) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // A full disk may clear up, so only a reader that is gone stops the writing.
    if (errno == EPIPE || errno == EIO) output_gone = true;
    std::clearerr(stdout);
  }
}

}  // namespace

void use_standard_streams() {
  set_print_receiver(write_standard_output);
  diag::write_to_stderr();
}

}  // namespace campaign_desk::app

#pragma once

namespace campaign_desk::app {

// Every program's entry calls this first (after ignore_broken_pipe_signal):
// the program's output lines (print_line) go to standard output and the
// diagnostic log to standard error. Once standard output has gone (its reader
// closed the pipe, its terminal hung up), lines are dropped without a word:
// the program's work goes on.
void use_standard_streams();

}  // namespace campaign_desk::app

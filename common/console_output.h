#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace campaign_desk {

// Lines the program writes on standard output (raw exchange answers, clock
// check results, account manager messages). One line per call, whole lines
// even when several threads print at once. Control characters other than
// line breaks and tabs are written escaped ("\x1b"). Once standard output
// has gone (its reader closed the pipe, its terminal hung up), lines are
// dropped without a word: the caller's work goes on.
void print_line(std::string_view line);

// Every program calls this first: a write to a pipe or socket whose reader
// has gone fails with EPIPE instead of ending the process with SIGPIPE
// (`campaign_desk --headless | head` must not leave orders resting).
void ignore_broken_pipe_signal();

// Tests redirect standard-output lines to a receiver; an empty function
// restores standard output. Returns the previous receiver.
using LineReceiver = std::function<void(const std::string&)>;
LineReceiver set_print_receiver(LineReceiver receiver);

}  // namespace campaign_desk

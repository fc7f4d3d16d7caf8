#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace campaign_desk {

// The program's output lines (raw exchange answers, clock check results,
// account manager messages): one line per call, handed whole to the receiver
// the entry installed (its standard output), even when several threads print
// at once. Control characters other than line breaks and tabs are escaped
// ("\x1b") first. Without a receiver the line goes nowhere: where text goes
// is the entry's choice.
void print_line(std::string_view line);

// Every program calls this first: a write to a pipe or socket whose reader
// has gone fails with EPIPE instead of ending the process with SIGPIPE
// (`campaign_desk --headless | head` must not leave orders resting).
void ignore_broken_pipe_signal();

// The receiver of the output lines; an empty function drops them. Returns the
// previous receiver (tests capture lines and put it back).
using LineReceiver = std::function<void(const std::string&)>;
LineReceiver set_print_receiver(LineReceiver receiver);

}  // namespace campaign_desk

#include "common/console_output.h"

#include <csignal>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace campaign_desk {
namespace {

struct Printer {
  std::mutex mutex;
  LineReceiver receiver;
};

Printer& printer() {
  static Printer* instance = new Printer();  // outlives worker threads at exit
  return *instance;
}

}  // namespace

void print_line(std::string_view raw_line) {
  // Text from files (an account's name) may hold a terminal's escape
  // sequences: they are shown, never obeyed.
  const std::string line = escape_control_characters(raw_line, true);
  Printer& p = printer();
  std::lock_guard lock(p.mutex);
  if (p.receiver) p.receiver(line);
}

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

LineReceiver set_print_receiver(LineReceiver receiver) {
  Printer& p = printer();
  std::lock_guard lock(p.mutex);
  std::swap(p.receiver, receiver);
  return receiver;
}

}  // namespace campaign_desk

#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/session_actions.h"

namespace campaign_desk::gui {

// The user log's way into the window from any thread. A message logged on
// the user-interface thread (the thread that made the sink) goes to the
// writer at once; one logged elsewhere waits in an unbounded queue for the
// pump, so a logging thread never blocks. Shared: grinders keep callbacks
// that hold it, and once the window closes it drops what it is given.
class LogSink : public std::enable_shared_from_this<LogSink> {
 public:
  using Writer = std::function<void(const std::string&)>;

  // A sink whose user-interface thread is the calling thread.
  static std::shared_ptr<LogSink> create();

  void log(const std::string& message);

  // A user-log function that keeps this sink alive.
  UserLog user_log();

  // User-interface thread only: who writes direct messages (none: dropped).
  void set_writer(Writer writer);
  // The oldest queued messages, at most `limit`, in the order they came.
  std::vector<std::string> take_queued(std::size_t limit);
  std::size_t queued() const;
  // From now on every message is dropped; the queue is emptied.
  void close();

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

 private:
  LogSink() = default;

  std::thread::id ui_thread_;
  Writer writer_;  // read and written on the user-interface thread only
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

}  // namespace campaign_desk::gui

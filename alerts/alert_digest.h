#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "alerts/alert.h"
#include "common/clock.h"

namespace campaign_desk::alerts {

struct DigestSettings {
  std::chrono::seconds window{60};  // alerts of a kind within it make one message
  int messages_per_minute = 20;     // more wait, gathering what comes meanwhile
  std::size_t names_shown = 30;     // accounts a message names; the rest are counted
};

// One message to send: the alerts of one kind that the window gathered.
struct AlertMessage {
  AlertKind kind = AlertKind::balance_stop;
  AlertSeverity severity = AlertSeverity::warning;  // the gravest of its alerts
  std::chrono::system_clock::time_point time;       // of its first alert
  std::vector<Alert> alerts;                        // the first names_shown of them
  std::size_t count = 0;                            // all of them
  std::size_t dropped = 0;                          // alerts lost before this message (a full queue)
  std::string text;
};

// Merges a fleet's alerts: the first alert of a kind opens a window, and
// when it has passed, everything of that kind in it goes as one message
// ("37 个账户已停止：余额不足" and the names). Within the rate limit; a
// message over it stays open and takes in what comes until its turn. Not
// thread-safe: the delivery thread owns it.
class AlertDigest {
 public:
  AlertDigest(DigestSettings settings, std::shared_ptr<Clock> clock);

  void add(Alert alert);
  // Alerts lost before they reached the digest, told in the next message.
  void count_dropped(std::size_t alerts);

  // The messages whose window has passed, as many as the rate limit allows now.
  std::vector<AlertMessage> take_due() { return take(false); }
  // Every open message, windows and rate limit aside (the end of a run).
  std::vector<AlertMessage> take_all() { return take(true); }
  bool empty() const { return open_.empty(); }

 private:
  struct Open {
    std::chrono::nanoseconds opened{0};
    AlertMessage message;
  };
  std::vector<AlertMessage> take(bool all);
  void render(AlertMessage& message) const;

  const DigestSettings settings_;
  const std::shared_ptr<Clock> clock_;
  std::vector<Open> open_;  // in the order they opened
  std::deque<std::chrono::nanoseconds> sent_;  // within the last minute
  std::size_t dropped_ = 0;
};

// The one line of a message's headline for `count` accounts of a kind.
std::string digest_headline(AlertKind kind, std::size_t count);

}  // namespace campaign_desk::alerts

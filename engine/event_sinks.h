#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/grinder_state.h"
#include "engine/session_events.h"

namespace campaign_desk {

// A subscription to an EventHub: events reach its receiver while it lives;
// destroying it (or reset) disconnects. A call already under way on another
// thread may still finish, so a receiver keeps alive what it uses (it holds
// shared_ptrs, not references). It may outlive the hub.
class EventSubscription {
 public:
  EventSubscription() = default;
  ~EventSubscription() { reset(); }
  EventSubscription(EventSubscription&& other) noexcept : disconnect_(std::exchange(other.disconnect_, nullptr)) {}
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  void reset();
  bool connected() const { return static_cast<bool>(disconnect_); }

 private:
  friend class EventHub;
  explicit EventSubscription(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  std::function<void()> disconnect_;
};

// Hands every event to each of its subscribers, in the order they
// subscribed. The entries make one and subscribe the program's receivers (the
// user log, metrics, notifications); the sessions report into it.
class EventHub final : public EventSink {
 public:
  using Receiver = std::function<void(const std::string& account, const SessionEvent& event)>;

  EventHub();
  EventSubscription subscribe(Receiver receiver);
  void on_event(const std::string& account, const SessionEvent& event) override;

 private:
  struct Subscriber {
    Receiver receiver;
    std::atomic<bool> connected{true};
  };
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
  };
  std::shared_ptr<State> state_;
};

// The user-log text of events for a line receiver: each user-log line goes to
// `lines`, "[{account}] " in front when `with_account_name`; an answer printed
// whole goes to the program's standard-output lines (print_line).
class UserLogLines final : public EventSink {
 public:
  UserLogLines(LogCallback lines, bool with_account_name);
  void on_event(const std::string& account, const SessionEvent& event) override;

 private:
  const LogCallback lines_;
  const bool with_account_name_;
};

// A hub receiver that writes the events' user-log text into `lines` with
// "[{account}] " in front (UserLogLines).
EventHub::Receiver user_log_receiver(LogCallback lines);

}  // namespace campaign_desk

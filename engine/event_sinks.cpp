/*
 * Delivers session events to subscribed receivers and writes their text to a line callback or to
 * standard output. EventHub keeps its subscriber list in a shared State under a mutex, and each
 * subscription holds a function that removes its own entry. UserLogLines can serve as a sink
 * directly or, through user_log_receiver, as a hub receiver.
 */
#include "engine/event_sinks.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/console_output.h"
#include "engine/event_text.h"

namespace campaign_desk {

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    disconnect_ = std::exchange(other.disconnect_, nullptr);
  }
  return *this;
}

void EventSubscription::reset() {
  // The member is emptied before the call, so a repeated reset does nothing.
  if (auto disconnect = std::exchange(disconnect_, nullptr)) disconnect();
}

EventHub::EventHub() : state_(std::make_shared<State>()) {}

EventSubscription EventHub::subscribe(Receiver receiver) {
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->receiver = std::move(receiver);
  {
    std::lock_guard lock(state_->mutex);
    state_->subscribers.push_back(subscriber);
  }
  // A weak reference lets a subscription outlive the hub without keeping the hub's list alive.
  std::weak_ptr<State> weak_state = state_;
  return EventSubscription([weak_state, subscriber] {
    if (const auto state = weak_state.lock()) {
      std::lock_guard lock(state->mutex);
      auto& held = state->subscribers;
      held.erase(std::remove(held.begin(), held.end(), subscriber), held.end());
    }
    // An on_event that copied the list before the removal still holds this subscriber; the flag
    // makes it skip the call.
    subscriber->connected = false;
  });
}

void EventHub::on_event(const std::string& account, const SessionEvent& event) {
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  {
    std::lock_guard lock(state_->mutex);
    // Receivers are called from this copy with the mutex released, so one may subscribe or
    // disconnect from inside its call without deadlock.
    subscribers = state_->subscribers;
  }
  for (const auto& subscriber : subscribers) {
    if (subscriber->connected) subscriber->receiver(account, event);
  }
}

UserLogLines::UserLogLines(LogCallback lines, bool with_account_name)
    : lines_(std::move(lines)), with_account_name_(with_account_name) {}

void UserLogLines::on_event(const std::string& account, const SessionEvent& event) {
  if (const std::optional<std::string> printed = printed_line(account, event)) {
    print_line(*printed);
    return;
  }
  // An empty callback would throw when called. Printed answers have already gone out above, so
  // they do not depend on it.
  if (!lines_) return;
  for (const std::string& line : user_log_lines(event))
    // An event of no one account (the fleet's) carries no name.
    lines_(with_account_name_ && !account.empty() ? fmt::format("[{}] {}", account, line) : line);
}

EventHub::Receiver user_log_receiver(LogCallback lines) {
  auto sink = std::make_shared<UserLogLines>(std::move(lines), true);
  return [sink](const std::string& account, const SessionEvent& event) { sink->on_event(account, event); };
}

}  // namespace campaign_desk

#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert.h"
#include "common/clock.h"
#include "engine/session_events.h"

namespace campaign_desk::alerts {

// How long a state must last before it is told.
struct AlertRuleSettings {
  std::chrono::seconds sign_in_failing_for{300};  // renewals failing, no renewal since the first failure
  std::chrono::seconds refusals_for{120};         // RefusalsBegan without RefusalsEnded
  std::chrono::seconds position_open_for{120};    // PositionFound without Hedged
};

// Turns the sessions' events into alerts. A balance stop and what a stop
// left are told as they come; the states that must last (failing sign-in
// renewals, refusals, an unhedged position) are timed on the clock and told
// once by `due` when they have lasted their time, again only after they
// ended and began anew. Thread-safe: events come from the sessions' threads.
class AlertRules {
 public:
  // `wallet_of` gives an account's wallet address by its name (empty: unknown).
  AlertRules(AlertRuleSettings settings, std::shared_ptr<Clock> clock,
             std::function<std::string(const std::string& account)> wallet_of = {});

  // The alert an event makes at once, if any; starts or ends the timed states.
  std::optional<Alert> on_event(const std::string& account, const SessionEvent& event);

  // The timed states that have now lasted their time, each told once.
  std::vector<Alert> due();

 private:
  struct Timed {
    std::chrono::nanoseconds since{0};  // monotonic
    bool told = false;
    Json detail = Json::object();
  };
  struct AccountStates {
    std::optional<Timed> sign_in_failing;
    std::optional<Timed> refusals;
    std::optional<Timed> position_open;
  };

  Alert make(AlertKind kind, AlertSeverity severity, const std::string& account, Json figures, std::string text);

  const AlertRuleSettings settings_;
  const std::shared_ptr<Clock> clock_;
  const std::function<std::string(const std::string&)> wallet_of_;
  std::mutex mutex_;
  std::map<std::string, AccountStates> accounts_;
};

}  // namespace campaign_desk::alerts

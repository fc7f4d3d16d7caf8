#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_info.h"
#include "alerts/alert_choices.h"
#include "alerts/alert_digest.h"
#include "alerts/alert_rules.h"
#include "alerts/webhook_format.h"
#include "common/clock.h"
#include "engine/session_events.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk::alerts {

struct DeliverySettings {
  std::size_t queue_capacity = 1000;  // alerts waiting for the delivery thread; more are dropped and counted
  std::chrono::seconds first_retry{2};  // doubled after each failure
  std::chrono::seconds longest_retry{300};
  int attempts = 8;  // a message still failing after this many tries is given up
};

struct NotifierSettings {
  WebhookFormat format = WebhookFormat::json;
  std::string chat_id;  // Telegram's
  AlertRuleSettings rules;
  AlertChoices choices;  // the kinds sent (others are not) and their severities
  DigestSettings digest;
  DeliverySettings delivery;
};

// Sends a body to the target; the answer's HTTP status. Throws on a
// transport failure or a time-out.
using WebhookPoster = std::function<int(const WebhookTarget& target, const WebhookBody& body)>;

// POSTs through the program's HTTP client: TLS verified against the system's
// CAs and the settings' extra CA, no proxy, these time-outs.
WebhookPoster https_poster(const ExchangeSettings& settings, HttpTimeouts timeouts = {std::chrono::seconds(10),
                                                                                      std::chrono::seconds(15)});

// The alerts of a run, sent to one webhook. on_event (any session thread)
// only applies the rules and queues an alert, never waiting for the network:
// when the queue is full the alert is dropped, and the next message says how
// many were. The delivery thread (start) merges the queue in the digest and
// sends each message, retrying a failure with back-off. Without start, tests
// drive it with step on a manual clock.
class WebhookNotifier final : public EventSink {
 public:
  WebhookNotifier(NotifierSettings settings, WebhookTarget target, WebhookPoster poster, std::shared_ptr<Clock> clock,
                  std::function<void(const std::string&)> log,
                  std::function<std::string(const std::string& account)> wallet_of = {});
  ~WebhookNotifier() override;

  void on_event(const std::string& account, const SessionEvent& event) override;
  // Queues an alert that no session event makes (the daily summary, the
  // history's pauses). Alerts of a kind turned off are left out.
  void tell(Alert alert);

  void start();
  // Sends what is gathered, windows or not, for up to `grace`, and ends the
  // thread. Called at the end of a run.
  void finish(std::chrono::seconds grace);

  // One round: the queue into the digest, the rules' timed alerts, the
  // messages due, and one try of the message in front if its time has come.
  void step();

  std::size_t dropped() const;  // alerts dropped so far on a full queue

 private:
  void try_send_front();
  std::string redacted(std::string text) const;

  const NotifierSettings settings_;
  const WebhookTarget target_;
  const WebhookPoster poster_;
  const std::shared_ptr<Clock> clock_;
  const std::function<void(const std::string&)> log_;
  AlertRules rules_;

  mutable std::mutex queue_mutex_;
  std::deque<Alert> queue_;
  std::size_t dropped_total_ = 0;
  std::size_t dropped_unreported_ = 0;

  // The delivery thread's (or step's caller's) alone.
  AlertDigest digest_;
  std::deque<AlertMessage> outbox_;
  int failures_ = 0;  // of the message in front
  std::chrono::nanoseconds next_try_{0};
  bool flushing_ = false;

  std::jthread thread_;
};

// The wallet of each account by its name, as the accounts are now: what a
// notifier's `wallet_of` looks alerts' wallets up in.
std::function<std::string(const std::string& account)> wallet_lookup(const std::vector<AccountInfo>& accounts);

}  // namespace campaign_desk::alerts

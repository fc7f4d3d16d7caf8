/*
 * Carries alerts from session threads to one webhook. on_event and tell filter alerts and append
 * them to a bounded queue under queue_mutex_. step, run by the delivery thread about every 0.2
 * seconds, swaps that queue out, feeds the digest, and moves finished messages to the outbox.
 * try_send_front then posts only the front message, so messages leave in order and a failing one
 * holds back those behind it until it is delivered or given up. finish joins the thread before it
 * calls step itself, because the digest, outbox and retry state have no lock.
 */
#include "alerts/webhook_notifier.h"

#include <algorithm>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "exchange/http_client.h"

namespace campaign_desk::alerts {

WebhookPoster https_poster(const ExchangeSettings& settings, HttpTimeouts timeouts) {
  ExchangeSettings direct = settings;
  direct.budgets.reset();  // the exchange's request budgets are not a webhook's
  return [direct, timeouts](const WebhookTarget& target, const WebhookBody& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = target.url;
    for (const auto& header : body.headers) request.headers.push_back(header);
    request.body = body.body;
    request.timeouts = timeouts;
    request.plain_http_allowed = target.plain_http();
    return perform_once(request, std::nullopt, direct).status;
  };
}

// rules_ and digest_ are built from settings_ and clock_, the members, since the parameters are
// already moved from. This relies on the header declaring settings_ and clock_ before them.
WebhookNotifier::WebhookNotifier(NotifierSettings settings, WebhookTarget target, WebhookPoster poster,
                                 std::shared_ptr<Clock> clock, std::function<void(const std::string&)> log,
                                 std::function<std::string(const std::string&)> wallet_of)
    : settings_(std::move(settings)),
      target_(std::move(target)),
      poster_(std::move(poster)),
      clock_(std::move(clock)),
      log_(std::move(log)),
      rules_(settings_.rules, clock_, std::move(wallet_of)),
      digest_(settings_.digest, clock_) {}

WebhookNotifier::~WebhookNotifier() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void WebhookNotifier::on_event(const std::string& account, const SessionEvent& event) {
  if (auto alert = rules_.on_event(account, event)) tell(std::move(*alert));
}

void WebhookNotifier::tell(Alert alert) {
  std::optional<Alert> chosen = settings_.choices.applied(std::move(alert));
  if (!chosen) return;
  // The choices are applied before the lock, so session threads hold it only for the size check
  // and the push.
  std::lock_guard lock(queue_mutex_);
  if (queue_.size() >= settings_.delivery.queue_capacity) {
    ++dropped_total_;
    ++dropped_unreported_;
    return;
  }
  queue_.push_back(std::move(*chosen));
}

std::size_t WebhookNotifier::dropped() const {
  std::lock_guard lock(queue_mutex_);
  return dropped_total_;
}

void WebhookNotifier::start() {
  thread_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      step();
      clock_->sleep(0.2, stop);
    }
  });
}

void WebhookNotifier::finish(std::chrono::seconds grace) {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  // Set only after the join, so the thread never reads it while it changes. From here step empties
  // the digest with take_all.
  flushing_ = true;
  const auto deadline = clock_->monotonic() + grace;
  step();
  while (!outbox_.empty() && clock_->monotonic() < deadline) {
    // Sleeps no longer than the time left. The deadline is checked between rounds, so a post
    // already under way can outlast the grace.
    clock_->sleep(std::min(0.2, std::chrono::duration<double>(deadline - clock_->monotonic()).count()), {});
    step();
  }
}

void WebhookNotifier::step() {
  std::deque<Alert> arrived;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(queue_mutex_);
    arrived.swap(queue_);
    // Takes and zeroes the unreported count under the same lock, so each drop is reported once,
    // while dropped_total_ keeps growing.
    dropped = std::exchange(dropped_unreported_, 0);
  }
  if (dropped > 0) {
    log_(fmt::format("⚠️ {} 条提醒因发送积压被丢弃", dropped));
    digest_.count_dropped(dropped);
  }
  for (Alert& alert : arrived) digest_.add(std::move(alert));
  for (Alert& alert : rules_.due())
    if (auto chosen = settings_.choices.applied(std::move(alert))) digest_.add(std::move(*chosen));
  // At the end of a run every open window goes at once, rate limit or not.
  for (AlertMessage& message : flushing_ ? digest_.take_all() : digest_.take_due())
    outbox_.push_back(std::move(message));
  try_send_front();
}

void WebhookNotifier::try_send_front() {
  if (outbox_.empty() || clock_->monotonic() < next_try_) return;
  const AlertMessage& message = outbox_.front();
  std::string failure;
  try {
    const int status = poster_(target_, webhook_body(settings_.format, message, settings_.chat_id));
    if (status >= 200 && status < 300) {
      outbox_.pop_front();
      failures_ = 0;
      next_try_ = std::chrono::nanoseconds(0);
      return;
    }
    failure = fmt::format("HTTP {}", status);
  } catch (const std::exception& error) {
    failure = redacted(error.what());
  }
  // Only the first failures lead to a wait: with the default 8 attempts, the eighth failure drops
  // the message and resets the state for the next one.
  ++failures_;
  if (failures_ >= settings_.delivery.attempts) {
    log_(fmt::format("❌ 提醒发送到 {} 失败 {} 次，已放弃：{}", target_.shown(), failures_,
                     digest_headline(message.kind, message.count)));
    outbox_.pop_front();
    failures_ = 0;
    next_try_ = std::chrono::nanoseconds(0);
    return;
  }
  // Doubles per failure: with first_retry 2 s the waits are 2, 4, 8 and so on, 128 s after the
  // seventh. The shift stops at 20 to keep the product from overflowing when many attempts are
  // configured.
  const auto wait = std::min<std::chrono::seconds>(settings_.delivery.first_retry * (1LL << std::min(failures_ - 1, 20)),
                                                   settings_.delivery.longest_retry);
  next_try_ = clock_->monotonic() + wait;
  log_(fmt::format("⚠️ 提醒发送到 {} 失败（{}），{} 秒后重试", target_.shown(), failure, wait.count()));
}

std::string WebhookNotifier::redacted(std::string text) const {
  // An error text could quote the URL, and its path or query may hold a token.
  for (auto at = text.find(target_.url); at != std::string::npos; at = text.find(target_.url, at))
    text.replace(at, target_.url.size(), target_.shown());
  return text;
}

// The map is a copy, so later account changes do not show. With a repeated name the last account
// wins, and an unknown name gives an empty string.
std::function<std::string(const std::string& account)> wallet_lookup(const std::vector<AccountInfo>& accounts) {
  std::map<std::string, std::string> wallets;  // by name
  for (const AccountInfo& account : accounts) wallets[account.name] = account.wallet_address;
  return [wallets = std::move(wallets)](const std::string& name) {
    const auto found = wallets.find(name);
    return found == wallets.end() ? std::string() : found->second;
  };
}

}  // namespace campaign_desk::alerts

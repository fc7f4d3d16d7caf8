/*
 * Gathers alerts into one open message per kind and hands each over once its window has passed and
 * the rate allows. add opens or extends a message; take closes the due ones, stamps the count of
 * lost alerts and has render write the text. The times in sent_ carry the rate limit from one take
 * to the next.
 */
#include "alerts/alert_digest.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace campaign_desk::alerts {

std::string digest_headline(AlertKind kind, std::size_t count) {
  switch (kind) {
    case AlertKind::balance_stop: return fmt::format("{} 个账户已停止：余额不足", count);
    case AlertKind::sign_in_failing: return fmt::format("{} 个账户登录续期持续失败", count);
    case AlertKind::left_after_stop: return fmt::format("{} 个账户停止后交易所上仍有挂单或持仓（或无法确认）", count);
    case AlertKind::refusals: return fmt::format("{} 个账户的请求持续被交易所拒绝", count);
    case AlertKind::position_open: return fmt::format("{} 个账户持仓超时未对冲", count);
    case AlertKind::loss_limit: return fmt::format("{} 个账户已停止：达到每日亏损上限", count);
    case AlertKind::daily_summary: return fmt::format("{} 份每日汇总", count);
    case AlertKind::history_paused: return fmt::format("历史记录 {} 次暂停", count);
    case AlertKind::history_resumed: return fmt::format("历史记录 {} 次恢复", count);
    case AlertKind::log_file_failing: return fmt::format("{} 个日志文件无法写入", count);
    case AlertKind::log_file_recovered: return fmt::format("{} 个日志文件已恢复写入", count);
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return fmt::format("{} 个账户有提醒", count);
}

AlertDigest::AlertDigest(DigestSettings settings, std::shared_ptr<Clock> clock)
    : settings_(settings), clock_(std::move(clock)) {}

void AlertDigest::add(Alert alert) {
  auto open = std::find_if(open_.begin(), open_.end(), [&](const Open& o) { return o.message.kind == alert.kind; });
  if (open == open_.end()) {
    Open fresh;
    fresh.opened = clock_->monotonic();
    fresh.message.kind = alert.kind;
    fresh.message.severity = alert.severity;
    fresh.message.time = alert.time;
    open_.push_back(std::move(fresh));
    // push_back may have moved the vector's storage, so the iterator is taken anew.
    open = std::prev(open_.end());
  }
  AlertMessage& message = open->message;
  // std::max works because the severities are declared from info up to critical.
  message.severity = std::max(message.severity, alert.severity);
  ++message.count;
  // The count rises even when the alert is not kept: 37 alerts with names_shown 30 leave count 37
  // and 30 names. At least one is kept even at names_shown 0, because render reads alerts.front().
  if (message.alerts.size() < std::max<std::size_t>(settings_.names_shown, 1)) message.alerts.push_back(std::move(alert));
}

void AlertDigest::count_dropped(std::size_t alerts) { dropped_ += alerts; }

std::vector<AlertMessage> AlertDigest::take(bool all) {
  const auto now = clock_->monotonic();
  while (!sent_.empty() && now - sent_.front() >= std::chrono::minutes(1)) sent_.pop_front();
  std::vector<AlertMessage> due;
  for (auto open = open_.begin(); open != open_.end();) {
    const bool window_passed = now - open->opened >= settings_.window;
    // Checked afresh for each message, as sent_ grows in this loop. With a limit of 20 and 19 sent
    // in the last minute, one more goes; the rest keep their opening time and are due at once when
    // a slot frees.
    const bool within_rate = static_cast<int>(sent_.size()) < settings_.messages_per_minute;
    if (!all && (!window_passed || !within_rate)) {
      ++open;
      continue;
    }
    AlertMessage message = std::move(open->message);
    // The first message of a batch takes the whole loss count and the others get 0, so it is told
    // once. This must come before render, which writes it into the text.
    message.dropped = std::exchange(dropped_, 0);
    render(message);
    due.push_back(std::move(message));
    sent_.push_back(now);
    open = open_.erase(open);
  }
  return due;
}

void AlertDigest::render(AlertMessage& message) const {
  if (message.count == 1) {
    const Alert& alert = message.alerts.front();
    // A fleet's alert (the daily summary) names no account.
    message.text = alert.account.empty() ? alert.text : fmt::format("[{}] {}", alert.account, alert.text);
  } else {
    // The accounts by name; an alert of the run itself (no account) by its text.
    std::string names;
    std::string run_texts;
    for (const Alert& alert : message.alerts) {
      if (alert.account.empty())
        run_texts += "\n" + alert.text;
      else
        names += (names.empty() ? "" : "、") + alert.account;
    }
    message.text = digest_headline(message.kind, message.count) + run_texts + (names.empty() ? "" : "\n" + names);
    if (message.count > message.alerts.size())
      message.text += fmt::format(" 等 {} 个账户", message.count);
  }
  if (message.dropped > 0)
    message.text += fmt::format("\n另有 {} 条提醒因发送积压被丢弃", message.dropped);
}

}  // namespace campaign_desk::alerts

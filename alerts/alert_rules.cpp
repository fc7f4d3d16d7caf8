/*
 * Turns session events into alerts, at once for stops and after a delay for states that must last.
 * on_event records when such a state began and clears it when it ends; due, which has to be called
 * repeatedly, compares those times with the bounds in the settings. Both work on the per-account
 * states under one mutex and build their alerts through make. All durations come from the
 * monotonic clock, so a change of the wall clock does not disturb them.
 */
#include "alerts/alert_rules.h"

#include <type_traits>

#include <fmt/format.h>

#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk::alerts {

namespace {

double seconds_between(std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

AlertRules::AlertRules(AlertRuleSettings settings, std::shared_ptr<Clock> clock,
                       std::function<std::string(const std::string&)> wallet_of)
    : settings_(settings), clock_(std::move(clock)), wallet_of_(std::move(wallet_of)) {}

Alert AlertRules::make(AlertKind kind, AlertSeverity severity, const std::string& account, Json figures,
                       std::string text) {
  Alert alert;
  alert.kind = kind;
  alert.severity = severity;
  alert.time = wall_time_point(*clock_);
  alert.account = account;
  // on_event and due call this with mutex_ held, so wallet_of_ must not call back into this
  // object: std::mutex is not recursive and the thread would block on itself.
  if (wallet_of_) alert.wallet = short_wallet(wallet_of_(account));
  alert.figures = std::move(figures);
  alert.text = std::move(text);
  return alert;
}

std::optional<Alert> AlertRules::on_event(const std::string& account, const SessionEvent& event) {
  std::lock_guard lock(mutex_);
  const auto now = clock_->monotonic();
  // The branch is picked at compile time from the event's type. An event type without a branch of
  // its own falls to the last one and makes no alert.
  return std::visit(
      [&](const auto& e) -> std::optional<Alert> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, events::BalanceStop>) {
          accounts_.erase(account);  // its session has ended: what it was waiting for will not come
          return make(AlertKind::balance_stop, AlertSeverity::critical, account, Json{{"available", e.available}},
                      fmt::format("余额不足，已停止（可用 {} USD）", shortest_number_text(e.available)));
        } else if constexpr (std::is_same_v<E, events::LossLimitStop>) {
          accounts_.erase(account);
          // Shares its kind with the cost limit and the fleet limit below, so one choice of
          // severity or silence covers all three. The figures tell them apart: day_cost_usd here,
          // cost_per_1000_points_usd for the cost limit, and fleet for the fleet's.
          return make(AlertKind::loss_limit, AlertSeverity::critical, account,
                      Json{{"day_cost_usd", e.day_cost_usd}, {"limit_usd", e.limit_usd}},
                      fmt::format("今日（UTC）成本 ${:.2f} 达到每日亏损上限 ${:.2f}，已停止", e.day_cost_usd, e.limit_usd));
        } else if constexpr (std::is_same_v<E, events::CostLimitStop>) {
          accounts_.erase(account);
          return make(AlertKind::loss_limit, AlertSeverity::critical, account,
                      Json{{"cost_per_1000_points_usd", e.cost_per_1000_usd}, {"limit_usd", e.limit_usd}},
                      fmt::format("最近 24 小时每千分成本 ${:.2f} 达到上限 ${:.2f}，已停止", e.cost_per_1000_usd,
                                  e.limit_usd));
        } else if constexpr (std::is_same_v<E, events::FleetLossLimitStop>) {
          return make(AlertKind::loss_limit, AlertSeverity::critical, account,
                      Json{{"day_cost_usd", e.day_cost_usd}, {"limit_usd", e.limit_usd},
                           {"running_accounts", e.running_accounts}, {"fleet", true}},
                      fmt::format("今日（UTC）全部账户成本 ${:.2f} 达到全部账户每日亏损上限 ${:.2f}，已停止所有账户",
                                  e.day_cost_usd, e.limit_usd));
        } else if constexpr (std::is_same_v<E, events::LeftAfterStop>) {
          // A failed check is handled first: its counts are not looked at, so zeros in them do not
          // pass for a stop that left nothing.
          if (e.failure)
            return make(AlertKind::left_after_stop, AlertSeverity::warning, account, Json::object(),
                        fmt::format("停止后无法确认交易所上的挂单和持仓：{}", *e.failure));
          if (e.open_orders == 0 && e.positions == 0) return std::nullopt;
          return make(AlertKind::left_after_stop, AlertSeverity::critical, account,
                      Json{{"open_orders", e.open_orders}, {"positions", e.positions}},
                      fmt::format("停止后交易所上仍有 {} 个挂单、{} 个持仓", e.open_orders, e.positions));
        } else if constexpr (std::is_same_v<E, events::SignInRenewalFailed>) {
          auto& state = accounts_[account].sign_in_failing;
          // Only the first failure sets since; later ones replace just the error. Failures at 0,
          // 100 and 290 seconds with a bound of 300 are told from 300 on, with the error of the
          // one at 290.
          if (!state) state = Timed{now};
          state->detail = Json{{"error", e.error}};
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, events::SignInRenewed>) {
          // Resetting drops told along with since, so the next failure starts a new wait and can
          // be told again.
          accounts_[account].sign_in_failing.reset();
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, events::RefusalsBegan>) {
          auto& state = accounts_[account].refusals;
          // A repeated beginning does not restart the wait; only RefusalsEnded or one of the
          // account's own limit or balance stops clears it.
          if (!state) state = Timed{now};
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, events::RefusalsEnded>) {
          accounts_[account].refusals.reset();
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, events::PositionFound>) {
          auto& state = accounts_[account].position_open;
          if (!state) state = Timed{now};
          // since stays at the first sighting while qty follows the latest one, so a position that
          // changes size is still timed from its beginning.
          state->detail = Json{{"qty", e.qty}};
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, events::Hedged>) {
          accounts_[account].position_open.reset();
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      event);
}

std::vector<Alert> AlertRules::due() {
  std::lock_guard lock(mutex_);
  const auto now = clock_->monotonic();
  std::vector<Alert> alerts;
  // True once per state, at the first call at or past its bound. It marks the state told but
  // leaves it in place: the callers below still read since and detail, and clearing it would let
  // the next event of the same spell start a second alert.
  const auto lasted = [&](std::optional<Timed>& state, std::chrono::seconds bound) {
    if (!state || state->told || now - state->since < bound) return false;
    state->told = true;
    return true;
  };
  for (auto& [account, states] : accounts_) {
    if (lasted(states.sign_in_failing, settings_.sign_in_failing_for)) {
      // Measured up to this call, not to the bound: if due runs 302.7 seconds after the first
      // failure, the alert says 302, as the cast cuts the fraction.
      const double seconds = seconds_between(states.sign_in_failing->since, now);
      const std::string error = states.sign_in_failing->detail.value("error", "");
      alerts.push_back(make(AlertKind::sign_in_failing, AlertSeverity::critical, account,
                            Json{{"failing_seconds", static_cast<long long>(seconds)}},
                            fmt::format("登录续期失败已持续 {} 秒：{}", static_cast<long long>(seconds), error)));
    }
    if (lasted(states.refusals, settings_.refusals_for)) {
      const double seconds = seconds_between(states.refusals->since, now);
      alerts.push_back(make(AlertKind::refusals, AlertSeverity::warning, account,
                            Json{{"refused_seconds", static_cast<long long>(seconds)}},
                            fmt::format("交易所拒绝请求已持续 {} 秒", static_cast<long long>(seconds))));
    }
    if (lasted(states.position_open, settings_.position_open_for)) {
      const double seconds = seconds_between(states.position_open->since, now);
      const double qty = states.position_open->detail.value("qty", 0.0);
      alerts.push_back(make(AlertKind::position_open, AlertSeverity::warning, account,
                            Json{{"qty", qty}, {"open_seconds", static_cast<long long>(seconds)}},
                            fmt::format("持仓 {} 已超过 {} 秒未对冲", shortest_number_text(qty),
                                        static_cast<long long>(seconds))));
    }
  }
  return alerts;
}

}  // namespace campaign_desk::alerts

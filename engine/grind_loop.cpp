// The worker's loop: leverage at start, then passes paced by sleeps, each
// running the network guard, the campaign figures, the hedge, the quiet
// period and either a placement or the drift re-quote.

#include <cxxabi.h>
#include <exception>
#include <memory>
#include <optional>
#include <vector>
#include <utility>
#include <typeinfo>

#include "common/json_forms.h"
#include "common/number_text.h"
#include "engine/grinder_core.h"
#include "exchange/request_errors.h"

namespace campaign_desk::engine_detail {
namespace {

constexpr const char* kUnknownFailure = "unknown failure";
constexpr double kGuardOpenSeconds = 60;
constexpr std::int64_t kTimeoutsToOpenGuard = 3;
constexpr std::int64_t kLinePacing = 30;  // passes between latency / quiet-period lines
constexpr double kMinimumBalance = 10;
constexpr int kCancelConfirmations = 10;

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? demangled.get() : type.name();
}

}  // namespace

void GrinderCore::run_worker() noexcept {
  try {
    dual_grind_loop();
  } catch (...) {
    // Only a log callback failing outside every step gets here. The worker
    // ends; the run flag must not claim otherwise.
    running_ = false;
    try {
      error("[{}] 循环错误：{}", account_name_, "worker ended by a failure of the log callback");
    } catch (...) {
    }
  }
}

void GrinderCore::dual_grind_loop() {
  info("🚀 [{}] 双吃策略启动", account_name_);
  info("📊 目标：{} bps | 订单大小：{} BTC | 价格阈值：{} bps", shortest_number_text(settings()->bps_target), order_size(),
       shortest_number_text(settings()->price_adjust_threshold));
  reported_what_was_held_ = false;
  positions_at_start_.reset();
  orders_known_gone_ = false;  // a run after a stop asks the exchange afresh
  post_only_unconfirmed_ = false;
  stopped_by_limit_ = false;
  // A start on a day whose cost (this grinder's and what was carried from
  // before it) already reached the limit ends before anything is sent.
  if (daily_loss_reached())
    stopped_by_limit_ = true;
  else
    run_passes();

  cancel_all_orders();
  note_quotes();  // a failed cancel leaves the flags; the run has ended all the same
  // A limit stops the account without anyone watching: what it left is
  // confirmed here, as a user's stop confirms it.
  if (stopped_by_limit_) report_what_is_left();
  info("⏹️ [{}] 双吃策略停止", account_name_);
}

void GrinderCore::run_passes() {
  // Accounts started together would otherwise send in lockstep.
  if (const double spread = start_spread_seconds_; spread > 0) sleep(spread * random_share());
  try {
    set_leverage_at_start();  // catches the exchange's failures; this catches the log callback's
  } catch (const std::exception& e) {
    report_loop_failure(&e, e.what());
  } catch (...) {
    report_loop_failure(nullptr, kUnknownFailure);
  }

  std::int64_t cycle_count = 0;
  while (running_) {
    try {
      if (run_pass(cycle_count) == PassEnd::kLeaveLoop) break;
      close_refusal_episode_when_quiet();
      continue;
    } catch (const std::exception& e) {
      note_failure(e);
      report_loop_failure(&e, e.what());
    } catch (...) {
      report_loop_failure(nullptr, kUnknownFailure);
    }
    sleep(5);
  }
}

void GrinderCore::report_loop_failure(const std::exception* failure, const std::string& error_text) {
  error("[{}] 循环错误：{}", account_name_, error_text);
  // The failure's kind, for whoever reads the diagnostic log.
  error("grind loop failure: {}: {}", failure ? type_name(typeid(*failure)) : "unknown exception", error_text);
}

void GrinderCore::set_leverage_at_start() {
  const int leverage = settings()->leverage;
  std::string failure;
  bool forbidden = false;
  try {
    const LeverageAnswer response = api_->set_leverage(leverage, symbol());
    report(events::AnswerReceived{events::AnswerReceived::Kind::leverage, QuoteSide::buy, json_to_text(response.raw)});
    if (response.accepted()) {
      info("✅ [{}] 杠杆已设置为 {}x", account_name_, leverage);
      report(events::LeverageSet{leverage});
    } else {
      const std::string error_msg = response.message_or("Unknown error");
      warn("⚠️ [{}] 设置杠杆失败: {}（使用当前杠杆继续交易）", account_name_, error_msg);
      report(events::LeverageNotSet{events::LeverageNotSet::Why::answer_refused, error_msg});
    }
    return;
  } catch (const std::exception& e) {
    failure = e.what();
    forbidden = is_forbidden(e);
  } catch (...) {
    failure = kUnknownFailure;
  }
  if (forbidden) {
    warn("⚠️ [{}] 设置杠杆被拒绝 (403) - 可能是余额不足或API限制（使用当前杠杆）", account_name_);
    report(events::LeverageNotSet{events::LeverageNotSet::Why::forbidden, {}});
  } else {
    warn("⚠️ [{}] 设置杠杆异常: {}（使用当前杠杆）", account_name_, failure);
    report(events::LeverageNotSet{events::LeverageNotSet::Why::failure, failure});
  }
}

void GrinderCore::take_over_found_orders(const OpenOrders& open_orders) {
  std::vector<double> buys;
  std::vector<double> sells;
  std::size_t orders = 0;
  for (const OpenOrderEntry& order : open_orders.orders()) {
    ++orders;
    const std::optional<std::string> side = order.side_text();
    double price = 0;
    try {
      price = order.price.number_or(0);
    } catch (const std::exception&) {
    }
    if (side && price > 0) (*side == "buy" ? buys : sells).push_back(price);
  }
  // The probe of this pass read the mark: the adopted quotes are taken to
  // be around it, so the drift test measures from there.
  const double mark = pass_price_ ? pass_price_->mark_or_last() : 0;
  if (buys.size() > 1 || sells.size() > 1 || buys.size() + sells.size() != orders || !(mark > 0)) {
    report(events::FoundOrdersCancelled{orders});
    cancel_all_orders();
    return;
  }
  current_mark_price_ = mark;
  bid_order_active_ = !buys.empty();
  ask_order_active_ = !sells.empty();
  // A missing side is placed at the next pass, as after a refused side.
  bid_refused_ = buys.empty();
  ask_refused_ = sells.empty();
  has_active_orders_ = true;
  note_quotes();
  report(events::FoundOrdersAdopted{orders, mark});
  info("🔎 [{}] 接管 {} 个上次运行留下的订单，参考价 ${:.2f}", account_name_, orders, mark);
}

bool GrinderCore::post_only_quotes_rejected() {
  const std::optional<OpenOrders> open_orders = open_orders_answer();
  if (!open_orders) return false;  // unknown: asked again next pass
  post_only_unconfirmed_ = false;
  bool buy_rests = false;
  bool sell_rests = false;
  for (const OpenOrderEntry& order : open_orders->orders()) {
    const std::optional<std::string> side = order.side_text();
    if (!side) continue;
    (*side == "buy" ? buy_rests : sell_rests) = true;
  }
  if (buy_rests && sell_rests) return false;
  // The market reached the quote before it arrived. The side left standing
  // is priced around the old mark, so both go again around the new one.
  const char* missing = !buy_rests && !sell_rests ? "买单和卖单" : !buy_rests ? "买单" : "卖单";
  report(events::PostOnlyCrossed{!buy_rests, !sell_rests});
  info("⚠️ [{}] 只挂单 (alo) 的{}被拒绝，重新挂单", account_name_, missing);
  cancel_all_orders();
  confirm_cancel();  // once confirmed, the next pass places both at the mark it reads
  pass_sleep(1);
  return true;
}

GrinderCore::PassEnd GrinderCore::run_pass(std::int64_t& cycle_count) {
  uptime_minutes_.fetch_add(1.0 / 30);  // one pass stands for two seconds
  refused_in_pass_ = false;
  pass_price_.reset();
  // A refused read is no answer: what it would have told stays unknown, so
  // the pass ends there rather than quote on a guess.
  const auto end_if_refused = [this] {
    if (!refused_in_pass_) return false;
    sleep(2);
    return true;
  };

  if (!network_guard_is_closed()) return PassEnd::kNext;
  if (!probe_is_fast(cycle_count)) return PassEnd::kNext;

  fetch_maker_points();

  if (check_position_and_hedge()) {
    info("🔄 [{}] 平仓后重新挂单...", account_name_);
    has_active_orders_ = false;
    sleep(2);
    return PassEnd::kNext;
  }
  if (end_if_refused()) return PassEnd::kNext;

  if (in_quiet_period(cycle_count)) return PassEnd::kNext;

  if (place_refused_side(cycle_count)) return PassEnd::kNext;

  if (has_active_orders_ && post_only_unconfirmed_ && post_only_quotes_rejected()) return PassEnd::kNext;
  if (end_if_refused()) return PassEnd::kNext;

  bool has_orders = has_active_orders_;
  if (!has_orders && !std::exchange(orders_known_gone_, false)) {
    const std::optional<OpenOrders> open_orders = open_orders_answer();
    has_orders = open_orders && !open_orders->orders().empty();
    if (!reported_what_was_held_ && open_orders) {
      reported_what_was_held_ = true;
      // A position open at the start was closed by an earlier pass of this
      // run (its hedge cancelled the orders too); it still counts here.
      report(events::HeldAtStart{open_orders->orders().size(), positions_at_start_.value_or(0)});
    }
    if (has_orders) {
      has_active_orders_ = true;
      // Orders before this grinder ever quoted are an earlier run's.
      if (!(current_mark_price_ > 0)) take_over_found_orders(*open_orders);
    }
  }
  if (end_if_refused()) return PassEnd::kNext;
  has_orders = has_orders && has_active_orders_;
  if (!has_orders) return place_when_funded(cycle_count);

  requote_on_drift();
  return PassEnd::kNext;
}

// ---- network guard ----------------------------------------------------------------

bool GrinderCore::network_guard_is_closed() {
  if (network_circuit_breaker_ && clock_->wall_time() > circuit_breaker_until_) {
    network_circuit_breaker_ = false;
    consecutive_network_errors_ = 0;
    report(events::GuardClosed{});
    info("✅ [{}] 网络熔断器恢复", account_name_);
  }
  if (network_circuit_breaker_) {
    sleep(2);
    return false;
  }
  return true;
}

void GrinderCore::open_guard() {
  ++guard_trips_;
  network_circuit_breaker_ = true;
  circuit_breaker_until_ = clock_->wall_time() + kGuardOpenSeconds;
}

bool GrinderCore::probe_is_fast(std::int64_t cycle_count) {
  enum class Outcome { kAnswered, kTimeout, kRequestFailure } outcome = Outcome::kAnswered;
  std::string failure;
  // A wait for a turn of the request budget is the program's own, not the
  // exchange's latency.
  const auto waited_before = api_->turn_wait_on_this_thread();
  const auto started = clock_->monotonic();
  try {
    pass_price_ = api_->get_symbol_price(symbol());
  } catch (const RequestRefused& e) {
    // The exchange answered, and quickly: it only would not serve. Nothing
    // is wrong with the network, so the guard's count stays as it is.
    note_refusal(e);
    sleep(2);
    return false;
  } catch (const RequestTimeout&) {
    outcome = Outcome::kTimeout;
  } catch (const RequestError& e) {
    outcome = Outcome::kRequestFailure;
    failure = e.what();
  }
  // Anything else escapes to the loop's failure step.
  const auto queued = api_->turn_wait_on_this_thread() - waited_before;

  if (outcome == Outcome::kTimeout) {
    const std::int64_t errors = ++consecutive_network_errors_;
    report(events::NetworkTimeout{errors});
    error("🔴 [{}] 网络超时 (#{})", account_name_, errors);
    if (errors >= kTimeoutsToOpenGuard) {
      report(events::GuardOpening{events::GuardOpening::Cause::timeouts, 0});
      try {
        repeat_while_refused([&] { return api_->cancel_all_orders(symbol()); });
        has_active_orders_ = false;
      } catch (...) {
        // This cancel's failure goes unreported; the guard opens all the same.
      }
      open_guard();
      consecutive_network_errors_ = 0;
    }
    sleep(5);
    return false;
  }
  if (outcome == Outcome::kRequestFailure) {
    ++consecutive_network_errors_;
    error("🔴 [{}] 网络错误: {}", account_name_, failure);
    sleep(3);
    return false;
  }

  const double latency_ms = static_cast<double>((clock_->monotonic() - started - queued).count()) / 1e6;
  probe_latency_ms_ = latency_ms;
  if (latency_ms < 1000) {
    consecutive_network_errors_ = 0;
    if (cycle_count % kLinePacing == 0) report(events::LatencyMeasured{latency_ms, false});
    return true;
  }
  if (latency_ms < 2000) {
    report(events::LatencyMeasured{latency_ms, true});
    warn("⚠️ [{}] 网络延迟: {:.0f}ms", account_name_, latency_ms);
    sleep(2);
    return false;
  }
  report(events::GuardOpening{events::GuardOpening::Cause::latency, latency_ms});
  error("🔴 [{}] 网络熔断: {:.0f}ms", account_name_, latency_ms);
  std::string cancel_failure;
  bool cancelled = false;
  try {
    repeat_while_refused([&] { return api_->cancel_all_orders(symbol()); });
    cancelled = true;
  } catch (const std::exception& e) {
    cancel_failure = e.what();
  } catch (...) {
    cancel_failure = kUnknownFailure;
  }
  if (cancelled) {
    report(events::DefensiveCancelDone{});
    has_active_orders_ = false;  // the side flags stay as they are
  } else {
    error("防御性撤单失败: {}", cancel_failure);
  }
  open_guard();
  report(events::GuardPaused{});
  sleep(5);
  return false;
}

// ---- quiet period and placement --------------------------------------------------------

bool GrinderCore::in_quiet_period(std::int64_t& cycle_count) {
  const std::int64_t cooldown = settings()->position_close_cooldown;
  const double closed_at = last_position_close_time_;
  if (cooldown <= 0 || closed_at <= 0) return false;
  const double time_since_close = clock_->wall_time() - closed_at;
  if (time_since_close < static_cast<double>(cooldown)) {
    if (cycle_count % kLinePacing == 0)
      report(events::QuietPeriodLeft{(static_cast<double>(cooldown) - time_since_close) / 60});
    sleep(2);
    ++cycle_count;
    return true;
  }
  report(events::QuietPeriodEnded{});
  info("✅ [{}] 静默期结束", account_name_);
  last_position_close_time_ = 0;
  return false;
}

GrinderCore::PassEnd GrinderCore::place_when_funded(std::int64_t& cycle_count) {
  info("🔄 [{}] 第 {} 轮 - 准备挂单", account_name_, cycle_count + 1);

  std::optional<double> cross_available;
  std::string failure;
  try {
    const Balance balance = api_->get_balance();
    cross_available = balance.cross_available_or_zero();
    report(events::BalanceRead{*cross_available, balance.equity.readable()
                                                     ? std::optional<double>(balance.equity.number())
                                                     : std::nullopt});
  } catch (const std::exception& e) {
    failure = e.what();
    note_failure(e);
  } catch (...) {
    failure = kUnknownFailure;
  }
  if (cross_available) last_balance_ = *cross_available;
  if (!cross_available) {
    warn("查询余额失败: {}", failure);
  } else if (*cross_available < kMinimumBalance) {
    error("❌ [{}] 余额不足且无挂单，停止脚本", account_name_);
    running_ = false;  // lowered before the lines: a failing callback must not keep the loop going
    report(events::BalanceStop{*cross_available});
    return PassEnd::kLeaveLoop;
  }
  if (refused_in_pass_) {
    // Its own requests would meet the same refusal; the next pass asks again.
    sleep(2);
    return PassEnd::kNext;
  }
  // A stop may have come while this pass waited for its turns: its cancel
  // is done, and quotes sent now would rest until the exit cancel.
  if (!running_) return PassEnd::kNext;

  if (place_dual_orders()) {
    ++total_cycles_;
    ++cycle_count;
    info("✅ [{}] 第 {} 轮挂单成功", account_name_, cycle_count);
  }
  pass_sleep(2);
  return PassEnd::kNext;
}

// ---- drift re-quote ---------------------------------------------------------------------

void GrinderCore::requote_on_drift() {
  // The probe's answer of this pass serves; a failure of a price request of
  // its own goes to the loop's failure step.
  const SymbolPrice price = pass_price_ ? *pass_price_ : api_->get_symbol_price(symbol());
  const double current_mark = price.mark();
  if (!(current_mark > 0)) {
    pass_sleep(2);
    return;
  }
  const double price_change_bps = calculate_bps(current_mark, current_mark_price_);
  const bool one_side = settings()->requote_one_side;
  if (!(price_change_bps > settings()->price_adjust_threshold) &&
      !(one_side && placed_quote_left_band(current_mark))) {
    pass_sleep(2);
    return;
  }

  const double volatility_threshold = settings()->volatility_threshold;
  const bool needs_delay = volatility_threshold > 0 && price_change_bps >= volatility_threshold;
  // A move large enough for the re-order delay takes both quotes off first,
  // in either mode.
  const bool waits = needs_delay && settings()->reorder_delay > 0;
  if (one_side && !waits && requote_sides(current_mark, price_change_bps)) return;

  info("🔄 [{}] 价格变化 {:.1f} bps，取消订单...", account_name_, price_change_bps);
  report(events::PriceDrifted{price_change_bps});

  if (needs_delay) {
    report(events::DriftDelay{price_change_bps, volatility_threshold, true});
  } else if (volatility_threshold > 0) {
    report(events::DriftDelay{price_change_bps, volatility_threshold, false});
  }

  cancel_all_orders();
  if (!confirm_cancel()) {
    // Refused: the cancel is not known to be done. The reference stays, so
    // the next pass meets the same drift and cancels again.
    sleep(1);
    return;
  }
  current_mark_price_ = current_mark;  // whatever else the cancel's outcome

  const std::int64_t reorder_delay = settings()->reorder_delay;
  if (needs_delay && reorder_delay > 0) {
    std::int64_t delay_remaining = reorder_delay;
    while (delay_remaining > 0 && running_) {
      sleep(2);
      delay_remaining -= 2;
      if (delay_remaining % 60 == 0 && delay_remaining > 0) report(events::WaitingForCalm{delay_remaining});
    }
    info("✅ [{}] 延迟结束", account_name_);
  } else if (!needs_delay && volatility_threshold > 0) {
    info("⚡ [{}] 波动较小，跳过延迟，立即重挂", account_name_);
  }
  pass_sleep(1);
}

bool GrinderCore::confirm_cancel() {
  int wait_count = 0;
  refused_in_pass_ = false;
  std::optional<bool> resting = orders_resting();
  while (resting.value_or(false) && wait_count < kCancelConfirmations) {
    info("⏳ [{}] 仍有订单，继续取消...", account_name_);
    sleep(0.5);
    cancel_all_orders();
    ++wait_count;
    resting = orders_resting();
  }
  if (!resting && refused_in_pass_) {
    warn("⚠️ [{}] 撤单未确认：交易所拒绝了查询 (429)，下一轮再撤", account_name_);
    return false;
  }
  // A cancel whose answer was lost may have been carried out all the same.
  // Once the exchange reports nothing resting, the flags must say so too, or
  // later passes would take the gone quotes to rest and never place new ones.
  // A failed query proves nothing and leaves them.
  if (resting == false) {
    bid_order_active_ = false;
    ask_order_active_ = false;
    has_active_orders_ = false;
    orders_known_gone_ = true;  // the next pass need not ask again
  }
  if (wait_count >= kCancelConfirmations)
    warn("⚠️ [{}] 取消订单超时", account_name_);
  else
    info("✅ [{}] 所有订单已取消，进入下一轮", account_name_);
  return true;
}

}  // namespace campaign_desk::engine_detail

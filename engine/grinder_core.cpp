#include "engine/grinder_core.h"

#include <algorithm>
#include <random>
#include <exception>
#include <stdexcept>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/request_errors.h"

namespace campaign_desk::engine_detail {
namespace {

std::string failure_text(const std::exception& failure) { return failure.what(); }
constexpr const char* kUnknownFailure = "unknown failure";
constexpr double kFiguresInterval = 600;  // seconds between two fetches of each figure

}  // namespace

GrinderCore::GrinderCore(std::shared_ptr<ExchangeClient> api, std::string account_name, std::shared_ptr<Clock> clock)
    : api_(std::move(api)),
      account_name_(std::move(account_name)),
      clock_(clock ? std::move(clock) : system_clock()),
      logger_(diag::logger(diag::kGrinderLogger)),
      random_state_(std::random_device{}()) {
  settings_.store(std::make_shared<const GrinderSettingsValues>());
  if (!api_) throw std::invalid_argument("DualCampaignGrinder needs an exchange client");
}

void GrinderCore::set_pacing(const GrinderPacing& pacing) {
  start_spread_seconds_ = std::max(0.0, pacing.start_spread_seconds);
  sleep_jitter_share_ = std::clamp(pacing.sleep_jitter_share, 0.0, 0.5);
}

void GrinderCore::set_side_by_side(SideBySide run) {
  side_by_side_.store(run ? std::make_shared<const SideBySide>(std::move(run)) : nullptr);
}

double GrinderCore::random_share() {
  random_state_ = random_state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(random_state_ >> 11) / static_cast<double>(1ULL << 53);
}

void GrinderCore::pass_sleep(double seconds) {
  const double jitter = sleep_jitter_share_;
  const double spread = jitter > 0 ? 1 + jitter * (2 * random_share() - 1) : 1.0;
  sleep(seconds * std::max(1.0, api_->request_flow().pace_factor) * spread);
}

// ---- refusals ----------------------------------------------------------------

bool GrinderCore::note_failure(const std::exception& failure) {
  if (!is_refusal(failure)) return false;
  note_refusal(failure);
  return true;
}

void GrinderCore::note_refusal(const std::exception& refusal) {
  ++refused_requests_;
  refused_in_pass_ = true;
  last_refusal_time_ = clock_->wall_time();
  std::optional<double> retry_after_seconds;
  if (const auto* refused = dynamic_cast<const RequestRefused*>(&refusal); refused && refused->retry_after())
    retry_after_seconds = std::chrono::duration<double>(*refused->retry_after()).count();
  std::lock_guard lock(refusal_mutex_);
  ++episode_refusals_;
  if (refusal_episode_open_) return;
  refusal_episode_open_ = true;
  report(events::RefusalsBegan{retry_after_seconds});
}

void GrinderCore::close_refusal_episode_when_quiet() {
  constexpr double kQuietSeconds = 30;
  if (refused_in_pass_ || clock_->wall_time() - last_refusal_time_ < kQuietSeconds) return;
  std::lock_guard lock(refusal_mutex_);
  if (!refusal_episode_open_) return;
  refusal_episode_open_ = false;
  report(events::RefusalsEnded{episode_refusals_});
  episode_refusals_ = 0;
}

// ---- user log ---------------------------------------------------------------

void GrinderCore::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void GrinderCore::set_log_callback(LogCallback callback) {
  set_event_sink(callback ? std::make_shared<UserLogLines>(std::move(callback), false) : nullptr);
}

void GrinderCore::log_message(const std::string& message) { report(events::LogNote{message}); }

void GrinderCore::report(const SessionEvent& event) {
  // A silenced grinder prints no answers, whoever receives its events.
  ledger_.record(event, clock_->wall_time());
  if (silenced_ && std::holds_alternative<events::AnswerReceived>(event)) return;
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) {
    sink->on_event(account_name_, event);
  } else if (!silenced_) {
    UserLogLines(print_line, true).on_event(account_name_, event);
  }
}

void GrinderCore::diag_write(spdlog::level::level_enum level, const std::string& text) {
  if (silenced_) return;
  logger_->log(level, spdlog::string_view_t(text.data(), text.size()));
}


// ---- settings ---------------------------------------------------------------

void GrinderCore::update_settings(const GrinderSettings& settings) {
  std::lock_guard lock(settings_update_mutex_);
  auto values = std::make_shared<GrinderSettingsValues>(*settings_.load());
  try {
    apply_settings(settings, *values);
  } catch (...) {
    settings_.store(std::move(values));  // the keywords before the failing one stay applied
    throw;
  }
  settings_.store(std::move(values));
}

void GrinderCore::update_settings(const Json& keywords) {
  check_settings_keywords(keywords);
  // Convert and apply one keyword at a time, so that a bad value leaves the
  // keywords before it applied.
  std::lock_guard lock(settings_update_mutex_);
  auto values = std::make_shared<GrinderSettingsValues>(*settings_.load());
  try {
    for (std::string_view key : kSettingsKeywords) {
      auto it = keywords.find(key);
      if (it != keywords.end()) apply_settings(settings_keyword(key, *it), *values);
    }
  } catch (...) {
    settings_.store(std::move(values));
    throw;
  }
  settings_.store(std::move(values));
}

std::string GrinderCore::symbol() const { return settings()->symbol; }

std::string GrinderCore::order_size() const { return settings()->order_size; }

// ---- state and statistics -----------------------------------------------------

void GrinderCore::set_maker_points(const Json& value) {
  std::lock_guard lock(figures_mutex_);
  maker_points_ = value;
}

Json GrinderCore::maker_points() const {
  std::lock_guard lock(figures_mutex_);
  return maker_points_;
}

GrinderRunState GrinderCore::state() const {
  GrinderRunState state;
  state.running = running_;
  state.bid_order_active = bid_order_active_;
  state.ask_order_active = ask_order_active_;
  state.has_active_orders = has_active_orders_;
  state.current_mark_price = current_mark_price_;
  state.last_position_close_time = last_position_close_time_;
  state.consecutive_network_errors = consecutive_network_errors_;
  state.network_circuit_breaker = network_circuit_breaker_;
  state.circuit_breaker_until = circuit_breaker_until_;
  state.total_cycles = total_cycles_;
  state.uptime_minutes = uptime_minutes_;
  state.maker_points = maker_points();
  state.maker_hours = maker_hours_;
  state.last_points_fetch_time = last_points_fetch_time_;
  state.last_hours_fetch_time = last_hours_fetch_time_;
  state.daily_limit_stop_time = daily_limit_stop_time_;
  std::lock_guard lock(stop_mutex_);
  state.runs_begun = runs_begun_;
  return state;
}

GrinderStats GrinderCore::get_stats() const {
  GrinderStats stats;
  const double uptime = uptime_minutes_;
  stats.account = account_name_;
  stats.total_cycles = total_cycles_;
  stats.uptime_minutes = round_to(uptime, 2);
  stats.uptime_percentage = uptime_percentage(uptime);
  stats.bid_active = bid_order_active_;
  stats.ask_active = ask_order_active_;
  stats.maker_hours = round_to(maker_hours_, 2);
  stats.maker_points = maker_points();
  // Formatted from the value's text form: a real such as 2743501.0 is no
  // whole-number text and so shows unformatted.
  stats.maker_points_formatted = format_points(Json(plain_text(stats.maker_points)));
  stats.current_mark_price = current_mark_price_;
  stats.running = running_;
  const auto settings = this->settings();
  stats.target_bps = settings->bps_target;
  stats.order_size = settings->order_size;
  return stats;
}

GrinderActivity GrinderCore::activity() const {
  const auto known = [](double value) { return value == kUnknown ? std::nullopt : std::optional<double>(value); };
  GrinderActivity activity;
  activity.two_sided_seconds = two_sided_.seconds(clock_->wall_time());
  activity.hedges = hedges_;
  activity.hedged_btc = hedged_btc_;
  activity.guard_trips = guard_trips_;
  activity.refused_requests = refused_requests_;
  activity.last_placement_time = last_placement_time_;
  activity.balance = known(last_balance_);
  activity.probe_latency_ms = known(probe_latency_ms_);
  const LedgerTotals costs = ledger_.totals();
  activity.costed_fills = costs.fills;
  activity.fees_usd = costs.fees_usd;
  activity.realised_usd = costs.realised_usd;
  activity.cost_usd = costs.cost_usd;
  activity.equity = costs.equity;
  return activity;
}

DayCost GrinderCore::day_cost(double now) const {
  DayCost cost;
  cost.day_start = utc_day_start(now);
  cost.session_usd = ledger_.day_totals(now).cost_usd;
  std::lock_guard lock(stop_mutex_);
  if (carried_ && carried_->day_start == cost.day_start) cost.carried_usd = carried_->carried_usd;
  return cost;
}

bool GrinderCore::carry_day_cost(double day_start, double cost_usd) {
  std::lock_guard lock(stop_mutex_);
  if (runs_begun_ > 0) return false;
  carried_ = DayCost{day_start, 0, cost_usd};
  return true;
}

DualPrices GrinderCore::calculate_dual_prices(double mark_price) const {
  return campaign_desk::calculate_dual_prices(mark_price, settings()->bps_target);
}

// ---- campaign figures -----------------------------------------------------------

bool GrinderCore::fetch_maker_points() {
  const double now = clock_->wall_time();
  const double last = last_points_fetch_time_;
  if (last > 0 && now - last < kFiguresInterval) return false;
  if (now < points_retry_at_) return false;  // refused lately: backing off
  std::string failure;
  try {
    const MakerPoints data = api_->get_maker_points();
    const std::optional<Json>& point = data.maker_point;
    if (!point) {
      warn("⚠️ [{}] 获取积分失败：响应格式错误", account_name_);
      return false;
    }
    set_maker_points(*point);
    if (const std::optional<double> shown = points_shown(*point)) points_window_.record(now, *shown);
    last_points_fetch_time_ = now;
    points_refusals_ = 0;
    report(events::MakerPointsRead{*point});
    info("✅ [{}] 更新 Maker Points: {}", account_name_, format_points(*point));
    fetch_maker_hours();
    return true;
  } catch (const std::exception& e) {
    failure = failure_text(e);
    if (note_failure(e)) {
      // Asked again only after a back-off: 60 s, doubling to the figures' interval.
      const int refusals = ++points_refusals_;
      points_retry_at_ = now + std::min(kFiguresInterval, 60.0 * (1 << std::min(refusals - 1, 4)));
    }
  } catch (...) {
    failure = kUnknownFailure;
  }
  error("❌ [{}] 获取积分异常：{}", account_name_, failure);
  return false;
}

bool GrinderCore::fetch_maker_hours() {
  const double now = clock_->wall_time();
  const double last = last_hours_fetch_time_;
  if (last > 0 && now - last < kFiguresInterval) return false;
  std::string failure;
  try {
    const MakerHours data = api_->get_maker_hours();
    if (!data.total_eligible_hours) {
      warn("⚠️ [{}] 获取 Maker Hours 失败：响应格式错误", account_name_);
      return false;
    }
    const double rounded = round_to(data.hours(), 2);
    maker_hours_ = rounded;
    last_hours_fetch_time_ = now;
    report(events::MakerHoursRead{rounded});
    info("✅ [{}] 更新 Maker Hours: {:.2f}", account_name_, rounded);
    return true;
  } catch (const std::exception& e) {
    failure = failure_text(e);
    note_failure(e);
  } catch (...) {
    failure = kUnknownFailure;
  }
  error("❌ [{}] 获取 Maker Hours 异常：{}", account_name_, failure);
  return false;
}

// ---- run control -------------------------------------------------------------------

std::stop_token GrinderCore::stop_token() const {
  std::lock_guard lock(stop_mutex_);
  return stop_source_.get_token();
}

void GrinderCore::sleep(double seconds) {
  note_quotes();  // the flags as they are now hold for the whole sleep
  clock_->sleep(seconds, stop_token());
}

void GrinderCore::note_quotes() {
  two_sided_.observe(bid_order_active_ && ask_order_active_ && has_active_orders_, clock_->wall_time());
}

bool GrinderCore::reserve_run() {
  std::lock_guard lock(stop_mutex_);
  if (running_) return false;
  start_pending_ = true;
  return true;
}

bool GrinderCore::begin_run() {
  std::lock_guard lock(stop_mutex_);
  if (!start_pending_) return false;  // a stop came while the start waited
  start_pending_ = false;
  stop_source_ = std::stop_source();
  ++runs_begun_;
  daily_limit_stop_time_ = 0;
  running_ = true;
  return true;
}

void GrinderCore::abandon() {
  // The flag and the stop request change together: a stop that lowered the
  // flag must never wake the sleeps of a run begun after it.
  std::lock_guard lock(stop_mutex_);
  running_ = false;
  start_pending_ = false;
  stop_source_.request_stop();
}

void GrinderCore::stop() {
  bool stopping = false;
  {
    std::lock_guard lock(stop_mutex_);
    // A start still waiting for the previous worker counts as running: the
    // caller sees the grinder started, so this stop must take.
    stopping = running_ || start_pending_;
    if (stopping) {
      running_ = false;
      start_pending_ = false;
      stop_source_.request_stop();
    }
  }
  if (!stopping) {
    warn("[{}] 机器人未运行", account_name_);
    return;
  }
  info("🛑 [{}] 正在停止...", account_name_);
  api_->renew_at_next_refusal();
  cancel_all_orders();  // catches and logs its own failure
  info("✅ [{}] 停止信号已发送", account_name_);
}

}  // namespace campaign_desk::engine_detail

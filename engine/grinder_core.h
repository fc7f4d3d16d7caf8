#pragma once

// Internal to the engine: the state and steps of one grinder. It lives in a
// shared_ptr so that the worker thread keeps it alive after the owning
// DualCampaignGrinder is gone.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "common/json.h"
#include "common/clock.h"
#include "common/swapped_ptr.h"
#include "engine/account_ledger.h"
#include "engine/event_sinks.h"
#include "engine/grinder_activity.h"
#include "engine/grinder_settings.h"
#include "engine/grinder_state.h"
#include "engine/grinder_stats.h"
#include "engine/points_window.h"
#include "engine/quote_math.h"
#include "engine/session_events.h"
#include "exchange/exchange_client.h"
#include "exchange/request_errors.h"

namespace campaign_desk {

namespace engine_detail {

class GrinderCore {
 public:
  GrinderCore(std::shared_ptr<ExchangeClient> api, std::string account_name, std::shared_ptr<Clock> clock);

  const std::string& account_name() const { return account_name_; }

  // Spreading of the passes in time (see GrinderPacing).
  void set_pacing(const GrinderPacing& pacing);
  void set_side_by_side(SideBySide run);

  // Events and the user log: with a sink, every event goes to it; without
  // one, the user-log lines ("[{account}] ...") and the answers printed whole
  // go to the program's standard-output lines.
  void set_event_sink(std::shared_ptr<EventSink> sink);
  void set_log_callback(LogCallback callback);
  void log_message(const std::string& message);
  void report(const SessionEvent& event);
  void silence_output() { silenced_ = true; }
  bool silenced() const { return silenced_; }

  // Settings, figures and statistics.
  void update_settings(const GrinderSettings& settings);
  void update_settings(const Json& keywords);
  // The settings as they stand; each step reads them once where it needs
  // them, so an update takes effect from the next step that reads them.
  std::shared_ptr<const GrinderSettingsValues> settings() const { return settings_.load(); }
  GrinderRunState state() const;
  GrinderStats get_stats() const;
  GrinderActivity activity() const;
  // The day's cost: the ledger's fills of the UTC day holding `now`, and
  // what carry_day_cost carried for that day.
  DayCost day_cost(double now) const;
  DayCost day_cost() const { return day_cost(clock_->wall_time()); }
  // Taken only before the first run (false after it): from then on the
  // ledger counts this grinder's fills, which a later read of the history
  // holds as well.
  bool carry_day_cost(double day_start, double cost_usd);
  bool fetch_maker_points();
  bool fetch_maker_hours();
  DualPrices calculate_dual_prices(double mark_price) const;

  // Steps on the exchange.
  bool check_position_and_hedge();
  bool check_existing_orders();
  bool place_dual_orders();
  void cancel_all_orders();

  // Run control. reserve_run marks a start as pending (false when already
  // running); begin_run then raises the run flag with a fresh stop request,
  // unless a stop took the pending start meanwhile (false). stop lowers the
  // flag, wakes the sleeps and cancels; abandon lowers and wakes only (the
  // worker cancels on its way out).
  bool running() const { return running_.load(); }
  bool reserve_run();
  bool begin_run();
  void stop();
  void abandon();

  // The worker thread's body: the grind loop, never throwing.
  void run_worker() noexcept;

 private:
  enum class PassEnd { kNext, kLeaveLoop };
  struct Side;
  static const Side kBuy;
  static const Side kSell;

  // Logging helpers for the diagnostic logger.
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    diag_write(spdlog::level::info, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    diag_write(spdlog::level::warn, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) {
    diag_write(spdlog::level::err, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) {
    if (!silenced_ && logger_->should_log(spdlog::level::debug))
      diag_write(spdlog::level::debug, fmt::format(format, std::forward<Args>(args)...));
  }
  void diag_write(spdlog::level::level_enum level, const std::string& text);

  std::string symbol() const;
  std::string order_size() const;
  void set_maker_points(const Json& value);
  Json maker_points() const;
  void sleep(double seconds);
  // Feeds the two-sided timer; call wherever the quote flags may have changed.
  void note_quotes();
  std::stop_token stop_token() const;

  // Refusals (429): a refused request was not carried out, so what it would
  // have read is unknown and what it would have done is not done.
  // note_failure counts and reports a failure that is a refusal (true).
  bool note_failure(const std::exception& failure);
  void note_refusal(const std::exception& refusal);
  void close_refusal_episode_when_quiet();
  // Runs a step that takes risk off again after each refusal, until it is
  // done or kRiskOffRepeatSeconds have passed (then the refusal is thrown).
  template <typename Step>
  auto repeat_while_refused(Step&& step);
  // The sleep that ends a pass, slowed to the egress's pace and spread by the
  // pacing's jitter.
  void pass_sleep(double seconds);
  double random_share();

  // Placement halves (grinder_orders.cpp).
  void place_side(const Side& side, double price) noexcept;
  void place_side_steps(const Side& side, double price);
  // `forbidden`: the failure is an answer of 403.
  void report_side_failure(const Side& side, const std::string& error_text, bool forbidden);
  void run_both_sides(double bid_price, double ask_price);
  // After a placement of which one side was refused: places that side at the
  // placement's prices; true when it ran (the pass then ends).
  bool place_refused_side(std::int64_t& cycle_count);
  void report_hedge_failure(const std::string& error_text);
  // After a hedge: whether the day's cost reached max_daily_loss_usd, or the
  // last 24 hours' cost per 1,000 points reached max_cost_per_1000_points
  // (then the run ends, as at a balance stop).
  bool loss_limit_reached();
  bool daily_loss_reached();
  bool cost_per_points_reached();
  // After the exit cancel of a run a limit ended: asks the exchange for the
  // open orders and positions and reports LeftAfterStop unless both are none.
  void report_what_is_left();

  // The loop (grind_loop.cpp).
  void dual_grind_loop();
  void run_passes();
  void set_leverage_at_start();
  // Orders an earlier run left (a crash, a kill, a stop that ran out of
  // time) become this run's quotes, with the mark of this pass as the
  // reference the drift test uses; anything but one buy and one sell is
  // cancelled.
  void take_over_found_orders(const OpenOrders& open_orders);
  bool post_only_quotes_rejected();
  // The open-orders answer, after the check's lines; nothing when the query
  // failed or its answer holds no list (after its warning line).
  std::optional<OpenOrders> open_orders_answer();
  PassEnd run_pass(std::int64_t& cycle_count);
  bool network_guard_is_closed();
  bool probe_is_fast(std::int64_t cycle_count);
  void open_guard();
  bool in_quiet_period(std::int64_t& cycle_count);
  PassEnd place_when_funded(std::int64_t& cycle_count);
  void requote_on_drift();
  // The one-side re-quote (side_requote.cpp) of a drift to `mark`: replaces
  // each quote that left its band, the new order before the old one's
  // cancel; false when it was not done and both go as without it.
  bool requote_sides(double mark, double change_bps);
  bool side_left_band(double distance_bps) const;
  // Whether a quote, at the price it was last placed at, left its band
  // around `mark`; false while a price is unknown (adopted orders) or a side
  // has no quote.
  bool placed_quote_left_band(double mark) const;
  // Cancels one order by its id; throws when it was not done.
  void cancel_one(std::int64_t order_id);
  // False when a refusal left it unknown whether orders still rest.
  bool confirm_cancel();
  // Whether orders rest on the market; nothing when the query failed (after
  // its warning line).
  std::optional<bool> orders_resting();
  void report_loop_failure(const std::exception* failure, const std::string& error_text);

  const std::shared_ptr<ExchangeClient> api_;
  const std::string account_name_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<spdlog::logger> logger_;

  std::atomic<bool> silenced_{false};
  mutable std::mutex sink_mutex_;
  std::shared_ptr<EventSink> sink_;

  // Settings: one immutable value, replaced whole by update_settings (its
  // writers one at a time); a reader keeps the value it loaded.
  std::mutex settings_update_mutex_;
  SwappedPtr<const GrinderSettingsValues> settings_;

  // Pacing, refusals and what the current pass already read.
  std::atomic<double> start_spread_seconds_{0};
  std::atomic<double> sleep_jitter_share_{0};
  std::uint64_t random_state_;  // worker thread only
  SwappedPtr<const SideBySide> side_by_side_;  // unset: threads kept for reuse
  std::atomic<bool> refused_in_pass_{false};
  std::atomic<std::int64_t> refused_requests_{0};
  // Held while one side of a placement writes its outcome, so that the lines
  // of the two sides never interleave (the requests still run together).
  std::mutex side_lines_mutex_;
  std::mutex refusal_mutex_;
  bool refusal_episode_open_ = false;  // under refusal_mutex_
  std::int64_t episode_refusals_ = 0;  // under refusal_mutex_
  std::atomic<double> last_refusal_time_{0};
  std::atomic<bool> bid_refused_{false};
  std::atomic<bool> ask_refused_{false};
  std::atomic<double> points_retry_at_{0};
  std::atomic<int> points_refusals_{0};
  std::optional<SymbolPrice> pass_price_;  // worker thread only: the probe's answer in this pass
  bool orders_known_gone_ = false;  // worker thread only: a confirmed cancel left nothing resting
  bool post_only_unconfirmed_ = false;  // worker thread only: post-only quotes placed, not yet seen resting
  bool reported_what_was_held_ = false;  // worker thread only: the run's first open-orders answer was logged
  std::optional<std::size_t> positions_at_start_;  // worker thread only: open positions the run's first look found

  // Run state.
  std::atomic<bool> running_{false};
  mutable std::mutex stop_mutex_;
  std::stop_source stop_source_;
  bool start_pending_ = false;  // under stop_mutex_
  std::int64_t runs_begun_ = 0;  // under stop_mutex_
  std::optional<DayCost> carried_;  // under stop_mutex_: session_usd unused
  std::atomic<bool> bid_order_active_{false};
  std::atomic<bool> ask_order_active_{false};
  std::atomic<bool> has_active_orders_{false};
  std::atomic<double> current_mark_price_{0.0};
  std::atomic<double> bid_quote_price_{0.0};  // the price each side's last accepted order was sent at
  std::atomic<double> ask_quote_price_{0.0};
  std::atomic<double> last_position_close_time_{0};
  std::atomic<std::int64_t> consecutive_network_errors_{0};
  std::atomic<bool> network_circuit_breaker_{false};
  std::atomic<double> circuit_breaker_until_{0};

  // Statistics and campaign figures.
  std::atomic<std::int64_t> total_cycles_{0};
  std::atomic<double> uptime_minutes_{0};
  mutable std::mutex figures_mutex_;
  Json maker_points_ = 0;
  std::atomic<double> maker_hours_{0.0};
  std::atomic<double> last_points_fetch_time_{0};
  std::atomic<double> last_hours_fetch_time_{0};
  PointsWindow points_window_{24 * 3600.0};  // the readings of the points total, as shown

  // Activity counters and the costs of the fills.
  HoldTimer two_sided_;
  AccountLedger ledger_;
  std::atomic<std::int64_t> hedges_{0};
  std::atomic<double> hedged_btc_{0};
  std::atomic<std::int64_t> guard_trips_{0};
  std::atomic<double> last_placement_time_{0};
  std::atomic<double> last_balance_{kUnknown};
  std::atomic<double> probe_latency_ms_{kUnknown};
  std::atomic<bool> stopped_by_limit_{false};  // the run ends by a loss limit
  std::atomic<double> daily_limit_stop_time_{0};  // the run ended by the daily loss limit, then
  static constexpr double kUnknown = -1;
};

inline constexpr double kRiskOffRepeatSeconds = 120;

template <typename Step>
auto GrinderCore::repeat_while_refused(Step&& step) {
  const double give_up_at = clock_->wall_time() + kRiskOffRepeatSeconds;
  for (;;) {
    try {
      return step();
    } catch (const RequestRefused& refusal) {
      note_refusal(refusal);
      if (clock_->wall_time() >= give_up_at) throw;
      // Not cut short by a stop: a stop is when this matters most. The
      // egress's budget holds the next try back for the rest of the pause.
      const double wait = refusal.retry_after() ? std::chrono::duration<double>(*refusal.retry_after()).count() : 1.0;
      clock_->sleep(std::clamp(wait, 0.1, 60.0), std::stop_token());
    }
  }
}

}  // namespace engine_detail
}  // namespace campaign_desk

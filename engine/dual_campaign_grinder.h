#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.h"
#include "engine/clock.h"
#include "engine/grinder_core.h"
#include "engine/grinder_settings.h"
#include "engine/grinder_stats.h"
#include "engine/quote_math.h"
#include "exchange/exchange_client.h"

namespace campaign_desk {

// The quoting engine of one account: keeps a buy and a sell limit order
// resting `bps_target` basis points around the mark price, closes any
// position a fill opened, and re-quotes when the price drifts.
//
// Thread safety: every operation may be called from any thread. Settings,
// flags and figures are single atomic fields (texts behind a small mutex), so
// a statistics record may mix values from before and after a step.
//
// Lifetime: the worker thread shares the grinder's state, so destroying a
// running grinder is safe: it lowers the run flag and leaves the worker to
// finish its pass, cancel the account's orders and end on its own.
class DualCampaignGrinder {
 public:
  DualCampaignGrinder(std::shared_ptr<ExchangeClient> api, std::string account_name = {},
                      std::shared_ptr<Clock> clock = system_clock());
  ~DualCampaignGrinder();
  DualCampaignGrinder(const DualCampaignGrinder&) = delete;
  DualCampaignGrinder& operator=(const DualCampaignGrinder&) = delete;

  const std::string& account_name() const { return core_->account_name(); }

  // User log: the callback receives each message unchanged, from whichever
  // thread logs (the worker, a placement thread or the caller); without one,
  // "[{account_name}] {message}" goes to standard output.
  void set_log_callback(LogCallback callback) { core_->set_log_callback(std::move(callback)); }
  void log_message(const std::string& message) { core_->log_message(message); }

  // Applies the keywords in order with their clamps. A value that cannot be
  // converted throws std::invalid_argument; the keywords before it stay
  // applied. The JSON form (a keyword map) also rejects unknown keys before
  // applying anything.
  void update_settings(const GrinderSettings& settings) { core_->update_settings(settings); }
  void update_settings(const Json& keywords) { core_->update_settings(keywords); }
  GrinderSettingsValues settings() const { return core_->settings(); }

  GrinderStats get_stats() const { return core_->get_stats(); }
  GrinderRunState state() const { return core_->state(); }
  bool running() const { return core_->running(); }

  // Campaign figures, each fetched at most once in 600 seconds; true when
  // refreshed. A successful points fetch also fetches the hours.
  bool fetch_maker_points() { return core_->fetch_maker_points(); }
  bool fetch_maker_hours() { return core_->fetch_maker_hours(); }

  static std::string format_points(const Json& value) { return campaign_desk::format_points(value); }
  static double calculate_bps(double order_price, double market_price) {
    return campaign_desk::calculate_bps(order_price, market_price);
  }
  DualPrices calculate_dual_prices(double mark_price) const { return core_->calculate_dual_prices(mark_price); }
  static double get_points_multiplier(double bps) { return campaign_desk::get_points_multiplier(bps); }

  // Steps on the exchange; each catches, logs and reports its own failures.
  bool check_position_and_hedge() { return core_->check_position_and_hedge(); }
  bool check_existing_orders() { return core_->check_existing_orders(); }
  bool place_dual_orders() { return core_->place_dual_orders(); }
  void cancel_all_orders() { core_->cancel_all_orders(); }

  // Starts the worker unless running. A worker of an earlier run that is
  // still finishing its last pass is waited for first, so one grinder never
  // has two workers. Call from a background thread.
  void start();

  // Lowers the run flag, wakes the worker's sleeps and cancels the orders on
  // the caller's thread; does not wait for the worker.
  void stop();

  // Waits until the worker of the last start has ended (after a stop or the
  // balance stop). Blocks for as long as the grinder keeps running.
  void join_worker();

 private:
  const std::shared_ptr<engine_detail::GrinderCore> core_;
  std::mutex lifecycle_mutex_;
  std::thread worker_thread_;
};

}  // namespace campaign_desk

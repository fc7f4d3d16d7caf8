#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/clock.h"
#include "engine/account_ledger.h"
#include "engine/grinder_activity.h"
#include "engine/grinder_settings.h"
#include "engine/grinder_state.h"
#include "engine/grinder_stats.h"
#include "engine/quote_math.h"
#include "engine/session_events.h"
#include "exchange/exchange_client.h"

namespace campaign_desk {

namespace engine_detail {
class GrinderCore;
}

// The quoting engine of one account: keeps a buy and a sell limit order
// resting `bps_target` basis points around the mark price, closes any
// position a fill opened, and re-quotes when the price drifts.
//
// Thread safety: every operation may be called from any thread. Settings,
// flags and figures are single atomic fields (texts behind a small mutex), so
// a statistics record may mix values from before and after a step.
//
// Lifetime: the worker thread shares the grinder's state, so destroying a
// running grinder is safe and does not wait: it lowers the run flag and
// leaves the worker to finish its pass, cancel the account's orders and end.
class DualCampaignGrinder {
 public:
  DualCampaignGrinder(std::shared_ptr<ExchangeClient> api, std::string account_name = {},
                      std::shared_ptr<Clock> clock = system_clock());
  ~DualCampaignGrinder();
  DualCampaignGrinder(const DualCampaignGrinder&) = delete;
  DualCampaignGrinder& operator=(const DualCampaignGrinder&) = delete;

  const std::string& account_name() const;

  // Events (session_events.h): the sink receives each, with this grinder's
  // account name, from whichever thread reports (the worker, a placement
  // thread or the caller). Without a sink, each user-log line goes out as
  // "[{account_name}] {line}" on the program's standard-output lines, as do
  // the answers printed whole.
  void set_event_sink(std::shared_ptr<EventSink> sink);
  // The user log as text: the callback receives each user-log line
  // unchanged; the answers printed whole go to the standard-output lines.
  void set_log_callback(LogCallback callback);
  void log_message(const std::string& message);
  // Reports an event of the session around the engine (a sign-in renewal,
  // say) to wherever this grinder's events go.
  void report(const SessionEvent& event);

  // Drops this grinder's diagnostic log lines and standard-output lines from
  // now on; the user log still reaches its callback. For simulated runs,
  // which make tens of thousands while real accounts keep logging.
  void silence_output();

  // Spreads the passes in time (a random start delay, jitter on the sleeps
  // that end a pass), so that accounts on one egress do not send in
  // lockstep. Off unless set.
  void set_pacing(const GrinderPacing& pacing);

  // How the two sides of a placement run side by side (see SideBySide).
  void set_side_by_side(SideBySide run);

  // Applies the keywords in order with their clamps. A value that cannot be
  // converted throws std::invalid_argument; the keywords before it stay
  // applied. The JSON form (a keyword map) also rejects unknown keys, before
  // applying anything.
  void update_settings(const GrinderSettings& settings);
  void update_settings(const Json& keywords);
  GrinderSettingsValues settings() const;

  GrinderStats get_stats() const;
  GrinderActivity activity() const;
  GrinderRunState state() const;
  bool running() const;

  // The cost of this account's fills on the current UTC day (its clock's):
  // what this grinder hedged, plus what carry_day_cost carried for the day.
  // The daily loss limit judges this figure.
  DayCost day_cost() const;
  // Hands the grinder what the account's fills cost on the UTC day that
  // begins at `day_start` before this grinder (from the history, say); it
  // counts while that day lasts. Taken only before the grinder's first run
  // (true then): from then on its own ledger counts its fills, which a later
  // read of the history would hold too.
  bool carry_day_cost(double day_start, double cost_usd);

  // Campaign figures, each fetched at most once in 600 seconds; true when
  // refreshed. A successful points fetch also fetches the hours.
  bool fetch_maker_points();
  bool fetch_maker_hours();

  static std::string format_points(const Json& value) { return campaign_desk::format_points(value); }
  static double calculate_bps(double order_price, double market_price) {
    return campaign_desk::calculate_bps(order_price, market_price);
  }
  DualPrices calculate_dual_prices(double mark_price) const;
  static double get_points_multiplier(double bps) { return campaign_desk::get_points_multiplier(bps); }

  // Steps on the exchange; each catches, logs and reports its own failures.
  bool check_position_and_hedge();
  bool check_existing_orders();
  bool place_dual_orders();
  void cancel_all_orders();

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

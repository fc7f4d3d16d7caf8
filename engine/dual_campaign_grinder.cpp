/*
 * Forwards the grinder's operations to a shared GrinderCore and itself manages only the thread
 * that runs it. start reserves the run, joins the previous worker, begins the run and launches a
 * thread; stop only signals the core, and join_worker waits for the end. lifecycle_mutex_ keeps
 * start and join_worker from touching worker_thread_ at the same time.
 */
#include "engine/dual_campaign_grinder.h"

#include "common/diag_log.h"
#include "engine/grinder_core.h"

namespace campaign_desk {

DualCampaignGrinder::DualCampaignGrinder(std::shared_ptr<ExchangeClient> api, std::string account_name,
                                         std::shared_ptr<Clock> clock)
    : core_(std::make_shared<engine_detail::GrinderCore>(std::move(api), std::move(account_name), std::move(clock))) {}

DualCampaignGrinder::~DualCampaignGrinder() {
  // The worker holds its own reference to the state: it notices the lowered
  // flag at its next test (sleeps are cut short), cancels on its way out and
  // ends without anyone waiting for it.
  core_->abandon();
  // Destroying a std::thread that is still joinable calls std::terminate, so the handle must be
  // given up here.
  if (worker_thread_.joinable()) worker_thread_.detach();
}

const std::string& DualCampaignGrinder::account_name() const { return core_->account_name(); }

void DualCampaignGrinder::set_log_callback(LogCallback callback) { core_->set_log_callback(std::move(callback)); }
void DualCampaignGrinder::log_message(const std::string& message) { core_->log_message(message); }
void DualCampaignGrinder::set_event_sink(std::shared_ptr<EventSink> sink) { core_->set_event_sink(std::move(sink)); }
void DualCampaignGrinder::report(const SessionEvent& event) { core_->report(event); }

void DualCampaignGrinder::update_settings(const GrinderSettings& settings) { core_->update_settings(settings); }
void DualCampaignGrinder::update_settings(const Json& keywords) { core_->update_settings(keywords); }
// Dereferencing hands the caller a copy, which later updates do not change.
GrinderSettingsValues DualCampaignGrinder::settings() const { return *core_->settings(); }

GrinderStats DualCampaignGrinder::get_stats() const { return core_->get_stats(); }
GrinderActivity DualCampaignGrinder::activity() const { return core_->activity(); }
GrinderRunState DualCampaignGrinder::state() const { return core_->state(); }
bool DualCampaignGrinder::running() const { return core_->running(); }
DayCost DualCampaignGrinder::day_cost() const { return core_->day_cost(); }
bool DualCampaignGrinder::carry_day_cost(double day_start, double cost_usd) {
  return core_->carry_day_cost(day_start, cost_usd);
}
void DualCampaignGrinder::silence_output() { core_->silence_output(); }
void DualCampaignGrinder::set_pacing(const GrinderPacing& pacing) { core_->set_pacing(pacing); }
void DualCampaignGrinder::set_side_by_side(SideBySide run) { core_->set_side_by_side(std::move(run)); }

bool DualCampaignGrinder::fetch_maker_points() { return core_->fetch_maker_points(); }
bool DualCampaignGrinder::fetch_maker_hours() { return core_->fetch_maker_hours(); }
DualPrices DualCampaignGrinder::calculate_dual_prices(double mark_price) const {
  return core_->calculate_dual_prices(mark_price);
}

bool DualCampaignGrinder::check_position_and_hedge() { return core_->check_position_and_hedge(); }
bool DualCampaignGrinder::check_existing_orders() { return core_->check_existing_orders(); }
bool DualCampaignGrinder::place_dual_orders() { return core_->place_dual_orders(); }
void DualCampaignGrinder::cancel_all_orders() { core_->cancel_all_orders(); }

void DualCampaignGrinder::start() {
  std::lock_guard lock(lifecycle_mutex_);
  // The run is reserved before the join below, so a second start is turned away by the core's own
  // state and not by whether worker_thread_ is joinable, which stays true after a worker has
  // ended.
  if (!core_->reserve_run()) {
    diag::logger(diag::kGrinderLogger)->warn("[{}] 机器人已在运行", core_->account_name());
    return;
  }
  if (worker_thread_.joinable()) worker_thread_.join();  // the previous worker leaves its last pass
  if (!core_->begin_run()) return;  // stopped while waiting: nothing to start
  try {
    // The lambda captures a copy of the shared pointer and not `this`, so the worker can outlive
    // the grinder. The assignment needs a handle that is not joinable, which the join above
    // ensures; otherwise it would terminate the program.
    worker_thread_ = std::thread([core = core_] { core->run_worker(); });
  } catch (...) {
    // std::thread throws when the system cannot create a thread. The run has already begun by
    // then, so it is abandoned before the exception goes on to the caller.
    core_->abandon();
    throw;
  }
  if (!core_->silenced()) diag::logger(diag::kGrinderLogger)->info("✅ [{}] Quorlin已启动", core_->account_name());
}

// Takes no lifecycle lock: join_worker holds that lock for as long as it waits, and a stop that
// needed it could not end the run being waited for.
void DualCampaignGrinder::stop() { core_->stop(); }

void DualCampaignGrinder::join_worker() {
  std::lock_guard lock(lifecycle_mutex_);
  // A thread cannot join itself, so a call made on the worker, from a log callback for instance,
  // skips the wait.
  if (worker_thread_.joinable() && worker_thread_.get_id() != std::this_thread::get_id()) worker_thread_.join();
}

}  // namespace campaign_desk

#include "engine/dual_campaign_grinder.h"

#include "common/diag_log.h"

namespace campaign_desk {

DualCampaignGrinder::DualCampaignGrinder(std::shared_ptr<ExchangeClient> api, std::string account_name,
                                         std::shared_ptr<Clock> clock)
    : core_(std::make_shared<engine_detail::GrinderCore>(std::move(api), std::move(account_name), std::move(clock))) {}

DualCampaignGrinder::~DualCampaignGrinder() {
  // The worker holds its own reference to the state: it notices the lowered
  // flag at its next test (sleeps are cut short), cancels on its way out and
  // ends without anyone waiting for it.
  core_->abandon();
  if (worker_thread_.joinable()) worker_thread_.detach();
}

void DualCampaignGrinder::start() {
  std::lock_guard lock(lifecycle_mutex_);
  if (core_->running()) {
    diag::logger(diag::kGrinderLogger)->warn("[{}] 机器人已在运行", core_->account_name());
    return;
  }
  if (worker_thread_.joinable()) worker_thread_.join();  // the previous worker leaves its last pass
  core_->begin_run();
  try {
    worker_thread_ = std::thread([core = core_] { core->run_worker(); });
  } catch (...) {
    core_->abandon();
    throw;
  }
  diag::logger(diag::kGrinderLogger)->info("✅ [{}] Quorlin已启动", core_->account_name());
}

void DualCampaignGrinder::stop() { core_->stop(); }

void DualCampaignGrinder::join_worker() {
  std::lock_guard lock(lifecycle_mutex_);
  if (worker_thread_.joinable() && worker_thread_.get_id() != std::this_thread::get_id()) worker_thread_.join();
}

}  // namespace campaign_desk

/*
 * Renews watched sign-ins as they fall due: one scheduler thread queues the due watches and a pool
 * of workers runs the renewals. Both work on a State under one mutex, which the handles share too.
 * The scheduler sleeps until the nearest due time, and a new watch, a renewal outcome or a
 * finished worker wakes it to look again.
 */
#include "accounts/session_renewal.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "accounts/account_manager.h"
#include "common/diag_log.h"

namespace campaign_desk {
namespace {


// Far enough that a scheduler with nothing due sleeps, near enough that a
// lost wake-up costs little.
constexpr std::chrono::seconds kLongestSleep{60};

SessionEvent renewal_event(const RenewalOutcome& outcome) {
  if (outcome.credentials) return events::SignInRenewed{outcome.credentials->lapses_at};
  return events::SignInRenewalFailed{outcome.error, outcome.retry_in};
}

}  // namespace

// The threads hold the State, not the scheduler object. Asking for 0 workers still gives 1.
RenewalScheduler::RenewalScheduler(std::size_t workers, std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>(std::move(clock))) {
  scheduler_ = std::thread([state = state_] { run_scheduler(state); });
  for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i)
    workers_.emplace_back([state = state_] { run_worker(state); });
}

// The flag is set under the mutex so that no worker misses it between its test and its wait.
// Joining waits for renewals in progress; watches still queued are dropped.
RenewalScheduler::~RenewalScheduler() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    wake(*state_);
  }
  state_->wake_workers.notify_all();
  scheduler_.join();
  for (auto& worker : workers_) worker.join();
}

// Call with the mutex held, since the scheduler thread replaces the source.
void RenewalScheduler::wake(State& state) { state.wake_scheduler.request_stop(); }

void RenewalScheduler::poke(State& state) {
  std::lock_guard lock(state.mutex);
  wake(state);
}

std::shared_ptr<void> RenewalScheduler::watch(std::shared_ptr<StandXAuthFixed> auth,
                                              std::function<void(const SessionEvent&)> report) {
  auto watch = std::make_shared<Watch>();
  watch->auth = auth;
  // Weak, because the State holds the watch, the watch its signer, and the signer this listener; a
  // strong pointer would close the circle.
  std::weak_ptr<State> weak_state = state_;
  watch->listener = auth->add_renewal_listener([weak_state, report = std::move(report)](const RenewalOutcome& outcome) {
    if (report) report(renewal_event(outcome));
    if (const auto state = weak_state.lock()) poke(*state);  // the due time moved
  });
  {
    std::lock_guard lock(state_->mutex);
    state_->watches.push_back(watch);
    wake(*state_);
  }

  // The handle: ends the watch and the listener when it goes.
  std::shared_ptr<State> state = state_;
  // The deleter runs although the pointer is null, so the handle tests as empty while it keeps the
  // watch. The listener is removed before locking because it takes the same mutex through poke.
  return std::shared_ptr<void>(nullptr, [state, watch](void*) {
    watch->auth->remove_renewal_listener(watch->listener);
    std::lock_guard lock(state->mutex);
    state->watches.remove(watch);
  });
}

void RenewalScheduler::run_scheduler(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    // A fresh source per sleep: a wake-up asked for from here on cuts this
    // one short, even one asked for before the sleep begins.
    state->wake_scheduler = std::stop_source();
    const auto now = wall_time_point(*state->clock);
    auto next = now + kLongestSleep;
    bool queued = false;
    for (const auto& watch : state->watches) {
      // Already queued or being renewed; it must not be queued twice.
      if (watch->busy) continue;
      const auto due = watch->auth->renewal_due();
      if (!due) continue;
      // With now at 110 s, due at 100 and not_before at 130, the watch waits and the sleep is 20
      // s.
      const auto when = std::max(*due, watch->not_before);
      if (when <= now) {
        watch->busy = true;
        state->due.push_back(watch);
        queued = true;
      } else {
        next = std::min(next, when);
      }
    }
    if (queued) state->wake_workers.notify_all();
    const std::stop_token woken = state->wake_scheduler.get_token();
    lock.unlock();
    state->clock->sleep(std::chrono::duration<double>(next - now).count(), woken);
    lock.lock();
  }
}

void RenewalScheduler::run_worker(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake_workers.wait(lock, [&] { return state->stopping || !state->due.empty(); });
    if (state->stopping) return;
    const std::shared_ptr<Watch> watch = state->due.front();
    state->due.pop_front();
    // Renewing without the lock lets the listener's poke take it, and lets other workers go on.
    lock.unlock();
    try {
      watch->auth->renew().wait();  // the outcome reaches the log through the listener
    } catch (const std::exception& error) {
      diag::logger(diag::kAuthLogger)->error("renewal failed to run: {}", error.what());
    }
    lock.lock();
    watch->busy = false;
    // Set after failures too, so a sign-in that is still due is not retried in a tight loop.
    watch->not_before = wall_time_point(*state->clock) + kMinimumGap;
    wake(*state);
  }
}

std::set<std::string> wallets_with_failing_sign_in(const std::vector<SessionRecord>& sessions) {
  std::set<std::string> wallets;
  for (const auto& session : sessions)
    if (session.auth && session.auth->renewal_state().failing()) wallets.insert(session.wallet_address);
  return wallets;
}

}  // namespace campaign_desk

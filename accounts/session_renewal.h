#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "engine/session_events.h"
#include "exchange/standx_auth_fixed.h"

namespace campaign_desk {

// Keeps the sign-ins of many sessions fresh. Each watched signer is renewed in
// the background once the renewal share of its token's lifetime has passed,
// and after a failed renewal once its back-off has run out (a request refused
// with 401 may renew it sooner; see StandXAuthFixed). One scheduler thread
// for all sessions picks what is due and a few workers sign in, so a slow
// sign-in holds up no other session and no scheduled renewal runs on a
// grinder's thread. Every renewal of a watched signer, whoever started it,
// reports one event (SignInRenewed or SignInRenewalFailed) for that session. The scheduler reads the time
// and waits on the clock given, which should be the signers' clock.
class RenewalScheduler {
 public:
  explicit RenewalScheduler(std::size_t workers = 2, std::shared_ptr<Clock> clock = system_clock());
  // Stops the threads; a sign-in under way is waited for.
  ~RenewalScheduler();
  RenewalScheduler(const RenewalScheduler&) = delete;
  RenewalScheduler& operator=(const RenewalScheduler&) = delete;

  // Watches the signer until the returned handle goes (the handle may outlive
  // the scheduler). `report` receives the session's renewal events, from the
  // thread that ran the renewal; it must stay callable while the handle lives.
  std::shared_ptr<void> watch(std::shared_ptr<StandXAuthFixed> auth, std::function<void(const SessionEvent&)> report);

  // Least time between two renewals of one session, so a token that lapses
  // almost at once cannot make the scheduler sign in without pause.
  static constexpr std::chrono::milliseconds kMinimumGap{500};

 private:
  struct Watch {
    std::shared_ptr<StandXAuthFixed> auth;
    std::uint64_t listener = 0;
    bool busy = false;  // queued or being renewed
    std::chrono::system_clock::time_point not_before{};
  };
  struct State {
    explicit State(std::shared_ptr<Clock> clock) : clock(std::move(clock)) {}
    const std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::stop_source wake_scheduler;  // cuts the scheduler's sleep short; one per sleep
    std::condition_variable wake_workers;
    bool stopping = false;
    std::list<std::shared_ptr<Watch>> watches;
    std::deque<std::shared_ptr<Watch>> due;
  };

  static void run_scheduler(const std::shared_ptr<State>& state);
  static void run_worker(const std::shared_ptr<State>& state);
  // Has the scheduler look again at once; poke takes the state's lock, wake
  // expects it held.
  static void poke(State& state);
  static void wake(State& state);

  std::shared_ptr<State> state_;
  std::thread scheduler_;
  std::vector<std::thread> workers_;
};

// The wallets of the sessions whose last renewal failed (their sign-in is
// shown as lapsed until a renewal succeeds).
struct SessionRecord;
std::set<std::string> wallets_with_failing_sign_in(const std::vector<SessionRecord>& sessions);

}  // namespace campaign_desk

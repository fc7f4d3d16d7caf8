#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk {

// Which requests go first when several wait for a turn: those that take risk
// off (cancels, closing orders and the reads they need), then new quotes,
// then every other read.
enum class RequestPriority { risk_off = 0, quote = 1, read = 2 };
inline constexpr std::size_t kRequestPriorities = 3;

struct BudgetFigures {
  std::uint64_t granted = 0;
  std::uint64_t refused = 0;    // answers of 429 noted
  std::uint64_t timed_out = 0;  // requests that got no turn within their wait
  std::chrono::nanoseconds waited{0};      // all waits for a turn, added up
  std::chrono::nanoseconds longest_wait{0};
};

// The turns of one budget (an egress, or one account's address), shared by
// the threads that send through it. A request waits for a turn instead of
// being sent to be refused; the waiting lines are served by priority, each
// in arrival order. Time and waits come from the Clock, so tests run it in
// virtual time.
class RequestBudget {
 public:
  RequestBudget(std::string name, BudgetRate rate, RequestLimits limits, std::shared_ptr<Clock> clock);
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Waits for a turn; false when none came within `max_wait` (the request
  // must then not be sent).
  bool acquire(RequestPriority priority, std::chrono::nanoseconds max_wait);

  // The exchange refused a request (429): no turn before `retry_after` has
  // passed, or, without one, the refusal back-off (with jitter).
  void note_refusal(std::optional<std::chrono::nanoseconds> retry_after);
  // An answer that was not a refusal ends a run of refusals.
  void note_answer();

  const std::string& name() const { return name_; }
  const BudgetRate& rate() const { return rate_; }
  std::chrono::nanoseconds max_wait() const { return limits_.max_wait; }
  // How much slower than full pace its accounts must go to fit (1 when
  // they fit).
  double pace_factor() const;
  BudgetFigures figures() const;
  // Requests waiting for a turn now.
  std::size_t waiting() const;
  // Whether turns are held back by a refusal right now.
  bool paused() const;

  // Accounts that send through this budget (sessions register themselves).
  void add_account() { ++accounts_; }
  void remove_account() { --accounts_; }
  int accounts() const { return accounts_.load(); }

 private:
  std::chrono::nanoseconds wait_for_token_locked(std::chrono::nanoseconds now);
  bool first_in_line_locked(std::uint64_t ticket) const;
  void leave_line_locked(RequestPriority priority, std::uint64_t ticket);
  void wake_first_locked();

  const std::string name_;
  const BudgetRate rate_;
  const RequestLimits limits_;
  const std::shared_ptr<Clock> clock_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  double tokens_;
  std::chrono::nanoseconds refilled_at_{0};
  std::chrono::nanoseconds paused_until_{0};
  int refusals_in_a_row_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::array<std::deque<std::uint64_t>, kRequestPriorities> lines_;
  // The first in line sleeps until its token is due; a request that comes
  // before it in the order wakes it through this.
  std::shared_ptr<std::stop_source> first_wake_;
  std::uint64_t jitter_state_;
  BudgetFigures figures_;
  std::atomic<int> accounts_{0};
};

// One egress's figures for a report.
struct EgressPlan {
  std::string name;  // the proxy without its credentials, or "direct"
  int accounts = 0;
  int capacity = 0;  // accounts it carries at full pace
  int egresses_needed = 1;
  BudgetFigures figures;
  bool overloaded() const { return accounts > capacity; }
};

// The budgets of the process's egresses: one per proxy (keyed by the whole
// proxy URL, since different credentials may leave through different IPs),
// one for the direct route, shared by every account that uses it.
class EgressBudgets {
 public:
  explicit EgressBudgets(RequestLimits limits = {}, std::shared_ptr<Clock> clock = system_clock());

  std::shared_ptr<RequestBudget> for_proxy(const std::optional<ProxyMap>& proxy);
  // A budget of its own for one account's address.
  std::shared_ptr<RequestBudget> for_account(const std::string& name) const;

  const RequestLimits& limits() const { return limits_; }
  std::vector<EgressPlan> plan() const;

 private:
  const RequestLimits limits_;
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RequestBudget>> egresses_;
};

// Time the calling thread has spent waiting for turns, added up over its
// life: a caller that times a request subtracts the wait from it.
std::chrono::nanoseconds turn_wait_on_this_thread();

// What tells egresses apart: the whole proxy URL (different credentials may
// leave through different IPs), or "" for the direct route.
std::string egress_key(const std::optional<ProxyMap>& proxy);
// The egress name of a proxy map: its URL without credentials, or "direct".
std::string egress_name(const std::optional<ProxyMap>& proxy);

}  // namespace campaign_desk

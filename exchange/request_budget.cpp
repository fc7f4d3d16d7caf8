/*
 * Rations requests with a token bucket shared by several threads. A caller joins the line of its
 * priority; only the head of the first non-empty line may take a token, sleeping on the clock
 * until one is due, while the others wait on a condition variable. A refusal empties the bucket
 * and sets a pause, which the head sees the next time it works out its wait. Tokens, pause, lines
 * and figures are guarded by one mutex, which the _locked methods expect to be held. Budgets are
 * handed out per proxy route, so accounts on the same route share one.
 */
#include "exchange/request_budget.h"

#include <algorithm>
#include <cmath>
#include <random>


namespace campaign_desk {
namespace {

using std::chrono::nanoseconds;

nanoseconds from_seconds(double seconds) {
  return std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
}
double to_seconds(nanoseconds span) { return std::chrono::duration<double>(span).count(); }

// Waiters that are not first in line look at the clock this often for their
// deadline; every change of the lines wakes them sooner.
constexpr auto kLinePoll = std::chrono::milliseconds(200);


thread_local nanoseconds turn_wait_of_thread{0};

}  // namespace

nanoseconds turn_wait_on_this_thread() { return turn_wait_of_thread; }

int RequestLimits::accounts_per_egress() const {
  if (!(requests_per_account_second > 0)) return 0;
  // The 1e-9 keeps a whole quotient from being floored one too low: 0.3 / 0.1 comes out just under
  // 3 in doubles and must give 3. An egress too slow for even one account still counts as carrying
  // one.
  return std::max(1, static_cast<int>(std::floor(egress.per_second / requests_per_account_second + 1e-9)));
}

RequestBudget::RequestBudget(std::string name, BudgetRate rate, RequestLimits limits, std::shared_ptr<Clock> clock)
    : name_(std::move(name)),
      rate_(rate),
      limits_(limits),
      clock_(clock ? std::move(clock) : system_clock()),
      tokens_(std::max(1.0, rate.burst)),
      refilled_at_(clock_->monotonic()),
      jitter_state_(std::random_device{}()) {}

// Credits the time since the last refill, then returns how long until a turn is possible, zero
// meaning now. With 0.25 tokens at 5 per second the wait is 0.75 / 5 = 0.15 s, or the rest of the
// pause if that is longer. The 1e-9 absorbs rounding that leaves a token a hair short of whole.
std::chrono::nanoseconds RequestBudget::wait_for_token_locked(nanoseconds now) {
  const double burst = std::max(1.0, rate_.burst);
  if (now > refilled_at_) {
    tokens_ = std::min(burst, tokens_ + rate_.per_second * to_seconds(now - refilled_at_));
    refilled_at_ = now;
  }
  nanoseconds wait{0};
  if (tokens_ < 1 - 1e-9) wait = from_seconds((1 - tokens_) / rate_.per_second);
  if (paused_until_ > now) wait = std::max(wait, paused_until_ - now);
  return wait;
}

// Lines are scanned from risk_off down, so a quote or read is first only while every line before
// its own is empty.
bool RequestBudget::first_in_line_locked(std::uint64_t ticket) const {
  for (const auto& line : lines_)
    if (!line.empty()) return line.front() == ticket;
  return false;
}

void RequestBudget::leave_line_locked(RequestPriority priority, std::uint64_t ticket) {
  auto& line = lines_[static_cast<std::size_t>(priority)];
  line.erase(std::find(line.begin(), line.end(), ticket));
  changed_.notify_all();
}

void RequestBudget::wake_first_locked() {
  if (first_wake_) first_wake_->request_stop();
}

bool RequestBudget::acquire(RequestPriority priority, nanoseconds max_wait) {
  std::unique_lock lock(mutex_);
  const nanoseconds started = clock_->monotonic();
  const nanoseconds deadline = started + max_wait;
  const std::uint64_t ticket = next_ticket_++;
  lines_[static_cast<std::size_t>(priority)].push_back(ticket);
  // A request that goes before the one sleeping for its token takes over.
  if (first_in_line_locked(ticket)) wake_first_locked();

  for (;;) {
    const nanoseconds now = clock_->monotonic();
    if (first_in_line_locked(ticket)) {
      const nanoseconds wait = wait_for_token_locked(now);
      if (wait <= nanoseconds(0)) {
        tokens_ -= 1;
        leave_line_locked(priority, ticket);
        ++figures_.granted;
        const nanoseconds waited = now - started;
        turn_wait_of_thread += waited;
        figures_.waited += waited;
        figures_.longest_wait = std::max(figures_.longest_wait, waited);
        return true;
      }
      // Gives up at once when the token is due after the deadline, rather than sleeping for
      // nothing; one due exactly at the deadline is still waited for.
      if (now + wait > deadline) break;
      // Each sleep needs a new stop source because a stop request cannot be undone. It is
      // published before the mutex is released, so a newcomer or a refusal can cut the sleep
      // short; the loop then checks place and wait again.
      auto wake = std::make_shared<std::stop_source>();
      first_wake_ = wake;
      lock.unlock();
      clock_->sleep(to_seconds(wait), wake->get_token());
      lock.lock();
      // Another request may have become first and stored its own source before the lock was
      // regained; that one must stay.
      if (first_wake_ == wake) first_wake_.reset();
    } else {
      if (now >= deadline) break;
      changed_.wait_for(lock, kLinePoll);
    }
  }
  // Leaving also wakes the others, so the next in line takes over without waiting for its poll.
  leave_line_locked(priority, ticket);
  ++figures_.timed_out;
  turn_wait_of_thread += clock_->monotonic() - started;
  return false;
}

void RequestBudget::note_refusal(std::optional<nanoseconds> retry_after) {
  std::lock_guard lock(mutex_);
  ++figures_.refused;
  ++refusals_in_a_row_;
  nanoseconds pause;
  if (retry_after && *retry_after > nanoseconds(0)) {
    pause = *retry_after;
  } else {
    // Doubling per refusal in a row, and spread over 75-125 % so that the
    // accounts of one egress do not all come back at the same moment.
    const double base = to_seconds(limits_.refusal_backoff) * std::pow(2.0, std::min(refusals_in_a_row_ - 1, 16));
    // The cap comes before the spread, so a pause can exceed the maximum by up to a quarter: a
    // capped 8 s becomes 6 to 10 s.
    const double capped = std::min(base, to_seconds(limits_.refusal_backoff_max));
    jitter_state_ = jitter_state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const double spread = 0.75 + 0.5 * static_cast<double>(jitter_state_ >> 11) / static_cast<double>(1ULL << 53);
    pause = from_seconds(capped * spread);
  }
  const nanoseconds now = clock_->monotonic();
  // A later refusal with a shorter pause never shortens the one already running.
  paused_until_ = std::max(paused_until_, now + pause);
  tokens_ = 0;  // the exchange counts this second as spent
  refilled_at_ = std::max(refilled_at_, now);
  wake_first_locked();
  changed_.notify_all();
}

// Only the back-off's doubling starts over; a pause already set runs to its end.
void RequestBudget::note_answer() {
  std::lock_guard lock(mutex_);
  refusals_in_a_row_ = 0;
}

double RequestBudget::pace_factor() const {
  const double demand = accounts_.load() * limits_.requests_per_account_second;
  return rate_.per_second > 0 ? std::max(1.0, demand / rate_.per_second) : 1.0;
}

BudgetFigures RequestBudget::figures() const {
  std::lock_guard lock(mutex_);
  return figures_;
}

std::size_t RequestBudget::waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& line : lines_) count += line.size();
  return count;
}

bool RequestBudget::paused() const {
  std::lock_guard lock(mutex_);
  return paused_until_ > clock_->monotonic();
}

// ---- egresses ----------------------------------------------------------------------

std::string egress_key(const std::optional<ProxyMap>& proxy) {
  if (!proxy || proxy->empty()) return std::string();
  const auto https = proxy->find("https");
  return https != proxy->end() ? https->second : proxy->begin()->second;
}

std::string egress_name(const std::optional<ProxyMap>& proxy) {
  const std::string key = egress_key(proxy);
  return key.empty() ? "direct" : redact_proxy_url(key);
}

EgressBudgets::EgressBudgets(RequestLimits limits, std::shared_ptr<Clock> clock)
    : limits_(limits), clock_(clock ? std::move(clock) : system_clock()) {}

std::shared_ptr<RequestBudget> EgressBudgets::for_proxy(const std::optional<ProxyMap>& proxy) {
  const std::string key = egress_key(proxy);
  std::lock_guard lock(mutex_);
  // Lookup and creation share one lock, so threads asking for the same route at once get the same
  // budget.
  auto& budget = egresses_[key];
  if (!budget) budget = std::make_shared<RequestBudget>(egress_name(proxy), limits_.egress, limits_, clock_);
  return budget;
}

// Each call makes a separate budget that is not kept here; requests of one account must share the
// returned pointer to share its limit.
std::shared_ptr<RequestBudget> EgressBudgets::for_account(const std::string& name) const {
  return std::make_shared<RequestBudget>(name, limits_.account, limits_, clock_);
}

std::vector<EgressPlan> EgressBudgets::plan() const {
  std::vector<EgressPlan> plans;
  std::lock_guard lock(mutex_);
  for (const auto& [key, budget] : egresses_) {
    EgressPlan plan;
    plan.name = budget->name();
    plan.accounts = budget->accounts();
    plan.capacity = limits_.accounts_per_egress();
    // Division rounded up: 7 accounts at 3 per egress need (7 + 2) / 3 = 3.
    plan.egresses_needed = plan.capacity > 0 ? std::max(1, (plan.accounts + plan.capacity - 1) / plan.capacity) : 1;
    plan.figures = budget->figures();
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace campaign_desk

/*
 * Plays the exchange for a grinder in virtual time: each operation hands a piece of work to
 * request(), which draws a latency, moves the clock to the request's arrival, runs the work on the
 * sandbox core and moves the clock on to the answer. As the clock moves it calls back into
 * follow_clock_locked(), which steps the market tick by tick and keeps the tallies. The clock's
 * mutex guards this shared state; methods ending in _locked expect it to be held, and the
 * account's mutex is taken inside it. Two requests of one placement are served as a pair, so their
 * outcome does not depend on thread timing.
 */
#include "lab/simulated_exchange.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "common/number_text.h"
#include "exchange/http_client.h"
#include "exchange/order_body.h"
#include "exchange/request_errors.h"
#include "exchange/rest_answers.h"
#include "sandbox/fixed_decimal.h"
#include "sandbox/order_entry.h"
#include "sandbox/records.h"
#include "sandbox/rewards.h"

namespace campaign_desk::lab {
namespace {

using sandbox::AccountBook;
using sandbox::Market;

// A placement sends this many requests at once, one per side.
constexpr std::size_t kSidesPerPlacement = 2;
// A side whose quotes cover less than this share of a step needs a cause for
// the rest (a full quote's size over the order size is off by rounding).
constexpr double kCoveredInFull = 1 - 1e-9;
// How long a held request waits for the other side before it is served
// alone; only reached if a placement thread never sends.
constexpr auto kHeldWait = std::chrono::seconds(2);
// Rounds of yielding before a held request goes to sleep on the condition variable.
constexpr int kHeldSpins = 200;

// Ticks are compared as whole nanoseconds, so rounding errors do not build up over a long run.
std::int64_t to_ns(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

// Throws the same error type as a failed HTTP request, with a JSON body holding the code and the
// message.
[[noreturn]] void refuse(int status, const std::string& message, const std::string& endpoint) {
  Json body = Json::object();
  body["code"] = status;
  body["message"] = message;
  throw HttpStatusError(status, reason_phrase(status), "lab:" + endpoint, body.dump());
}

Market& market_of(sandbox::ExchangeCore& core, const std::string& symbol, const std::string& endpoint) {
  Market* market = core.markets().find(symbol);
  if (!market) refuse(400, "unknown symbol: " + symbol, endpoint);
  return *market;
}

}  // namespace

// A request from a placement thread, waiting for the other side.
struct SimulatedExchange::Held {
  // Lives on the stack of the waiting request(), while held_ keeps only a pointer to it. request()
  // must therefore not return before the entry has been served and taken out of held_.
  std::string sort_key;
  const Work* work = nullptr;
  Json answer;
  std::exception_ptr failure;
  bool served = false;
};

// The tick is at least one nanosecond, because a zero tick would keep the stepping loop from
// ending and make close_tally_at() divide by zero. The follower is set last, when the members it
// uses exist.
SimulatedExchange::SimulatedExchange(std::shared_ptr<sandbox::ExchangeCore> core, std::shared_ptr<VirtualClock> clock,
                                     SimulatedExchangeSettings settings)
    : core_(std::move(core)),
      clock_(std::move(clock)),
      settings_(std::move(settings)),
      account_(core_->open_account(settings_.address)),
      tick_ns_(std::max<std::int64_t>(1, to_ns(settings_.tick_seconds))),
      starting_cash_(core_->settings().starting_balance),
      latency_(settings_.latency, settings_.latency_seed) {
  clock_->set_follower([this](double elapsed) { follow_clock_locked(elapsed); });
}

// The follower captures this object, and the clock is shared and may outlive it.
SimulatedExchange::~SimulatedExchange() { clock_->set_follower(nullptr); }

// ---- requests and their latency -----------------------------------------------------

Json SimulatedExchange::request(std::string sort_key, const Work& work) {
  std::unique_lock lock(clock_->mutex());
  // Tasks of run_side_by_side() share one thread, so the thread id cannot tell them apart and they
  // are recognised first. Of the other callers, the first thread to ask becomes the main lane and
  // is served at once; requests from further threads are held for a partner.
  const bool side_task = sides_.in_task();
  if (!side_task) {
    const auto self = std::this_thread::get_id();
    if (!main_lane_) main_lane_ = self;
    if (*main_lane_ == self) return serve_locked(work);
  }

  Held held{std::move(sort_key), &work};
  held_.push_back(&held);
  if (held_.size() >= kSidesPerPlacement) {
    serve_held_locked();
  } else if (side_task) {
    // The other side runs up to its own request, which serves both, or to
    // its end without one.
    lock.unlock();
    sides_.yield();
    lock.lock();
    // Still unserved means that the other side gave way or ended without a request to pair with,
    // so this one goes alone.
    if (!held.served) serve_held_locked();
  } else {
    // The other side is started a moment later: yielding to it costs less
    // than a sleep and a wake-up, which dominate a placement's cost.
    for (int spin = 0; spin < kHeldSpins && !held.served; ++spin) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    // The wait is in real time, unlike the latencies. If it runs out, the request is served
    // without a partner.
    if (!held.served && !held_served_.wait_for(lock, kHeldWait, [&] { return held.served; })) serve_held_locked();
  }
  if (held.failure) std::rethrow_exception(held.failure);
  return std::move(held.answer);
}

// Both sides run on the calling thread, which must not hold the clock's mutex, as their requests
// lock it. An error from either comes out once both have ended.
void SimulatedExchange::run_side_by_side(const std::function<void()>& first, const std::function<void()>& second) {
  sides_.run({&first, &second});
}

Json SimulatedExchange::serve_locked(const Work& work) {
  const double start = clock_->elapsed_locked();
  const double latency = latency_.next_seconds();
  const double timeout = settings_.read_timeout_seconds;
  ++running_.requests;
  Json answer;
  std::exception_ptr failure;
  // A request is carried out if half its latency is below the timeout, even when the answer comes
  // too late. With a timeout of 10 s, a latency of 12 s runs the work at 6 s and times out at 10
  // s; one of 24 s never runs it.
  if (latency / 2 < timeout) {
    arrive_locked(start + latency / 2);
    try {
      answer = work();
    } catch (...) {
      // Kept until the clock has reached the answer's time, so that a refusal takes as long as a
      // success. A timeout takes its place.
      failure = std::current_exception();
    }
    // Noting the new number of open orders right after the work keeps a cancel from being counted
    // as fills at the next tick.
    observe_locked(clock_->elapsed_locked(), false);
  }
  if (latency > timeout) {
    clock_->advance_locked(start + timeout);
    ++running_.timeouts;
    throw RequestTimeout(fmt::format("Read timed out. (read timeout={})", shortest_number_text(timeout)));
  }
  clock_->advance_locked(start + latency);
  if (failure) std::rethrow_exception(failure);
  return answer;
}

void SimulatedExchange::serve_held_locked() {
  std::vector<Held*> batch;
  batch.swap(held_);
  // A fixed order for drawing latencies and for requests that arrive at the
  // same moment, whichever thread came first.
  std::stable_sort(batch.begin(), batch.end(), [](const Held* a, const Held* b) { return a->sort_key < b->sort_key; });
  struct Timed {
    Held* held;
    double latency;
  };
  std::vector<Timed> timed;
  // Latencies are drawn in key order, which ties each draw to a request and not to the thread that
  // came first.
  for (Held* held : batch) {
    timed.push_back({held, latency_.next_seconds()});
    ++running_.requests;
  }
  // The clock only moves forward, so the work runs in order of arrival. Latencies of 40 and 90 ms
  // from one start arrive at 20 and 45 ms, and the clock ends at 90 ms.
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.latency < b.latency; });

  const double start = clock_->elapsed_locked();
  const double timeout = settings_.read_timeout_seconds;
  double answered = start;
  for (const Timed& one : timed) {
    if (one.latency / 2 < timeout) {
      arrive_locked(start + one.latency / 2);
      try {
        one.held->answer = (*one.held->work)();
      } catch (...) {
        one.held->failure = std::current_exception();
      }
      observe_locked(clock_->elapsed_locked(), false);
    }
    if (one.latency > timeout) {
      ++running_.timeouts;
      // Replaces an answer or error the work may have left: the caller learns only that the time
      // ran out.
      one.held->failure = std::make_exception_ptr(
          RequestTimeout(fmt::format("Read timed out. (read timeout={})", shortest_number_text(timeout))));
    }
    answered = std::max(answered, start + std::min(one.latency, timeout));
  }
  // Both callers go on from the later of the two answers, as a placement waits for both sides.
  clock_->advance_locked(answered);
  for (Held* held : batch) held->served = true;
  held_served_.notify_all();
}

void SimulatedExchange::arrive_locked(double elapsed) {
  clock_->advance_locked(elapsed);
  // Between ticks the market stands still, but orders carry the moment they
  // arrived (as in the sandbox in real time), which their rest time counts from.
  core_->clock().move_to(clock_->start_time() + elapsed);
}

// ---- the market stepping along ----------------------------------------------------------

void SimulatedExchange::follow_clock_locked(double elapsed) {
  const std::int64_t now_ns = to_ns(elapsed);
  // Catches up on each tick that is due. With ticks of 0.5 s, next_tick_ at 3 and 1.7 s elapsed,
  // the step from 1.0 to 1.5 s is taken and the tick at 2.0 s waits.
  while (next_tick_ * tick_ns_ <= now_ns) {
    const double tick_elapsed = static_cast<double>(next_tick_ * tick_ns_) / 1e9;
    const double step_start = static_cast<double>((next_tick_ - 1) * tick_ns_) / 1e9;
    // Measuring comes before the core advances, while the book and the mark are still those of the
    // step's start. Observing comes after, to see what the step filled.
    measure_step_locked(clock_->start_time() + step_start, clock_->start_time() + tick_elapsed);
    core_->advance_to(clock_->start_time() + tick_elapsed);
    observe_locked(tick_elapsed, true);
    if (next_tick_ == close_tick_) closed_ = tally_at_locked(tick_elapsed);
    ++next_tick_;
  }
}

std::int64_t SimulatedExchange::position_units_locked(const AccountBook& book) const {
  const auto it = book.positions.find(kDefaultSymbol);
  // The quantity is signed, and a symbol without an entry counts as flat.
  return it == book.positions.end() ? 0 : it->second.qty_units;
}

void SimulatedExchange::observe_locked(double elapsed, bool market_step) {
  std::lock_guard account_lock(account_->mutex());
  const AccountBook& book = account_->book();

  // In a market step orders leave the book only by filling.
  const std::size_t open = book.open_orders.size();
  if (market_step && open < last_open_orders_) running_.fills += static_cast<std::int64_t>(last_open_orders_ - open);
  last_open_orders_ = open;

  const std::int64_t position = position_units_locked(book);
  const bool was_flat = last_position_units_ == 0;
  // A position may go from long to short without being seen flat, say from 3 to -2 units. That
  // ends one exposure and starts the next at the same moment. Adding to a position leaves its
  // start time alone.
  const bool turned = !was_flat && position != 0 && (position > 0) != (last_position_units_ > 0);
  if (!was_flat && (position == 0 || turned)) running_.fill_to_flat.push_back(elapsed - exposure_started_);
  if ((was_flat && position != 0) || turned) exposure_started_ = elapsed;
  last_position_units_ = position;

  const sandbox::RewardsState& rewards = book.rewards;
  if (rewards.current.hour_start != hour_start_seen_) {
    // When the rewards move to a new hour, the finished hour's two-sided time is banked, since the
    // current hour's counter no longer holds it. The match on hour_start makes sure it is the hour
    // that was being watched.
    if (hour_start_seen_ > 0 && !rewards.completed.empty() && rewards.completed.back().hour_start == hour_start_seen_)
      settled_two_sided_ += rewards.completed.back().two_sided_seconds;
    hour_start_seen_ = rewards.current.hour_start;
  }
}

// The orders resting at the step's start, at the mark before it: what the
// rewards accrue on over the step.
void SimulatedExchange::measure_step_locked(double t0, double t1) {
  if (!ideal_measure_) return;
  for (auto& quotes : side_quotes_) quotes.clear();
  {
    // Held only while the orders are copied out; the run_state callback below is called without
    // it.
    std::lock_guard account_lock(account_->mutex());
    for (const auto& [id, order] : account_->book().open_orders) {
      const Market* market = core_->markets().find(order.symbol);
      if (!market) continue;
      const double tier =
          sandbox::points_tier(sandbox::distance_bps(market->price(order.price_units), market->mark_price()));
      // Size is a share of the ideal order size, so 0.5 is half a quote. Index 0 is the buy side
      // and 1 the sell side, here and in side_quoted_.
      side_quotes_[order.side == sandbox::Side::buy ? 0 : 1].push_back(
          {market->qty(order.remaining_units()) / ideal_measure_->order_size, order.created_at, tier});
    }
  }
  const double min_rest = core_->settings().rewards.min_rest_seconds;
  std::optional<GrinderRunState> state;
  for (std::size_t side = 0; side < side_quotes_.size(); ++side) {
    const std::vector<SideQuote>& quotes = side_quotes_[side];
    IdealPart cause = IdealPart::other;
    if (covered_seconds(quotes, t0, t1) < kCoveredInFull * (t1 - t0)) {
      // Fetched only when a side falls short, and then at most once a step, so both sides are
      // judged on the same state.
      if (!state) state = ideal_measure_->run_state ? ideal_measure_->run_state() : GrinderRunState{};
      cause = no_quote_causes_->cause(t0, side_quoted_[side], *state);
    }
    add_side_step(running_.ideal_side_seconds, quotes, t0, t1, min_rest, cause);
    // Set after the cause is found, which must know only of quotes from earlier steps.
    if (!quotes.empty()) side_quoted_[side] = true;
  }
}

void SimulatedExchange::measure_ideal(IdealMeasure measure) {
  if (!(measure.order_size > 0)) throw std::invalid_argument("the ideal needs an order size above 0");
  std::lock_guard lock(clock_->mutex());
  // Built anew because its settings are const and cannot be assigned, and before the move below
  // empties the measure.
  no_quote_causes_.emplace(measure.pauses);
  ideal_measure_ = std::move(measure);
}

ExchangeTally SimulatedExchange::tally_at_locked(double elapsed) const {
  // Works on a copy, so the running counts go on unchanged after a tally is taken.
  ExchangeTally tally = running_;
  tally.seconds = elapsed;
  std::lock_guard account_lock(account_->mutex());
  const AccountBook& book = account_->book();
  tally.points = book.rewards.points / 1e6;
  tally.maker_hours = book.rewards.maker_hours;
  // Banked hours plus the running one, which is added only if observe_locked() has already seen
  // that hour begin.
  tally.two_sided_seconds =
      settled_two_sided_ + (book.rewards.current.hour_start == hour_start_seen_ ? book.rewards.current.two_sided_seconds : 0);
  tally.realised_pnl = book.cash - starting_cash_;
  return tally;
}

// next_tick_ is the tick still to come, so the last one taken is one less.
double SimulatedExchange::last_tick_locked() const { return static_cast<double>((next_tick_ - 1) * tick_ns_) / 1e9; }

void SimulatedExchange::close_tally_at(double elapsed) {
  std::lock_guard lock(clock_->mutex());
  // Rounds to the nearest tick: with ticks of 0.5 s, 10.2 s becomes tick 20, at 10.0 s. If that
  // tick has already passed, the tally is frozen at the last tick taken; otherwise the stepping
  // loop freezes it on reaching the tick.
  close_tick_ = std::max<std::int64_t>(0, std::llround(elapsed * 1e9 / static_cast<double>(tick_ns_)));
  if (close_tick_ < next_tick_) closed_ = tally_at_locked(last_tick_locked());
}

ExchangeTally SimulatedExchange::tally() const {
  std::lock_guard lock(clock_->mutex());
  // Once closed, the frozen tally is returned however far the market runs on.
  return closed_ ? *closed_ : tally_at_locked(last_tick_locked());
}

void SimulatedExchange::run_market_to(double elapsed) {
  std::lock_guard lock(clock_->mutex());
  // No request is made; moving the clock is enough to run the ticks in between.
  clock_->advance_locked(elapsed);
}

// ---- the operations ------------------------------------------------------------------------

SymbolPrice SimulatedExchange::get_symbol_price(const std::string& symbol) {
  const std::string endpoint = "/api/query_symbol_price?symbol=" + symbol;
  return parse_symbol_price(request(endpoint, [&] {
    const Market& market = market_of(*core_, symbol, endpoint);
    const int decimals = market.spec().price_decimals;
    Json body = Json::object();
    body["symbol"] = market.spec().name;
    body["mark_price"] = sandbox::format_fixed_decimal(market.mark_units(), decimals);
    body["index_price"] = sandbox::format_fixed_decimal(market.mark_units(), decimals);
    body["last_price"] = sandbox::format_fixed_decimal(market.last_units(), decimals);
    body["time"] = sandbox::iso_time(core_->clock().now());
    // Remembered for cancel_all_orders(), which compares it with the reference mark to tell
    // whether a delay follows.
    last_probe_mark_ = market.price(market.mark_units());
    return body;
  }));
}

Balance SimulatedExchange::get_balance() {
  return parse_balance(request("/api/query_balance", [&] {
    return core_->change_account(*account_, [&](AccountBook& book, auto*) {
      return sandbox::balance_record(core_->trading().margin(book));
    });
  }));
}

LeverageAnswer SimulatedExchange::set_leverage(int leverage, const std::string& symbol) {
  const std::string endpoint = "/api/change_leverage";
  return parse_leverage_answer(request(endpoint, [&] {
    const Market& market = market_of(*core_, symbol, endpoint);
    // Checked before the account is touched, so a value out of range changes nothing.
    if (leverage < 1 || leverage > market.spec().max_leverage)
      refuse(400, fmt::format("leverage must be 1 to {} for {}", market.spec().max_leverage, symbol), endpoint);
    const auto problem = core_->change_account(*account_, [&](AccountBook& book, auto* events) {
      return core_->trading().set_leverage(book, symbol, leverage, events);
    });
    if (problem) refuse(403, *problem, endpoint);
    Json body = Json::object();
    body["code"] = 0;
    body["message"] = "success";
    body["request_id"] = fmt::format("lab-{}", ++request_count_);
    return body;
  }));
}

Positions SimulatedExchange::get_positions(const std::string& symbol) {
  const std::string endpoint = "/api/query_positions?symbol=" + symbol;
  return parse_positions(request(endpoint, [&] {
    const Market& market = market_of(*core_, symbol, endpoint);
    return core_->change_account(*account_, [&](AccountBook& book, auto*) {
      Json list = Json::array();
      // Without an entry for the symbol the answer is an empty list, not an error.
      if (const auto it = book.positions.find(symbol); it != book.positions.end())
        list.push_back(sandbox::position_record(it->second, market,
                                                book.leverage_for(symbol, core_->trading().default_leverage())));
      return list;
    });
  }));
}

OpenOrders SimulatedExchange::get_open_orders(const std::string& symbol) {
  const std::string endpoint = "/api/query_open_orders?symbol=" + symbol;
  return parse_open_orders(request(endpoint, [&] {
    const Market& market = market_of(*core_, symbol, endpoint);
    return core_->change_account(*account_, [&](AccountBook& book, auto*) {
      Json list = Json::array();
      for (const auto& [id, order] : book.open_orders)
        if (order.symbol == symbol) list.push_back(sandbox::order_record(order, market));
      Json body = Json::object();
      // The size is read before the list is moved into the body; the total is then read from where
      // it went.
      body["page_size"] = list.size();
      body["result"] = std::move(list);
      body["total"] = body["result"].size();
      return body;
    });
  }));
}

Json SimulatedExchange::submit_locked(const Json& payload) {
  const std::string endpoint = "/api/new_order";
  auto read = sandbox::read_new_order(core_->markets(), payload);
  if (const auto* refusal = std::get_if<sandbox::Refusal>(&read))
    throw HttpStatusError(refusal->status, reason_phrase(refusal->status), "lab:" + endpoint,
                          sandbox::answer_text(sandbox::refusal_record(*refusal)));
  const sandbox::NewOrder& order = std::get<sandbox::NewOrder>(read);
  const sandbox::OrderOutcome outcome = core_->change_account(*account_, [&](AccountBook& book, auto* events) {
    return core_->trading().submit(book, order, core_->next_order_id(), core_->clock().now(), events);
  });
  if (outcome.http_status != 200) refuse(outcome.http_status, outcome.message, endpoint);
  // An order that fills on arrival counts once, whatever its quantity, and a reduce-only one
  // counts as a hedge. Fills of resting orders are counted in observe_locked().
  if (outcome.order && outcome.order->filled_units > 0) ++(order.reduce_only ? running_.hedges : running_.fills);
  if (!order.reduce_only && order.type == sandbox::OrderType::limit) {
    ++running_.quotes;
    // A quote crossed if it filled on arrival or if, being post-only (alo), it was rejected.
    const bool crossed = outcome.order && (outcome.order->filled_units > 0 ||
                                           (order.time_in_force == sandbox::TimeInForce::alo &&
                                            outcome.order->status == sandbox::OrderStatus::rejected));
    if (crossed) ++running_.crossed_on_arrival;
  }
  Json body = Json::object();
  body["code"] = 0;
  body["message"] = "success";
  body["request_id"] = fmt::format("lab-{}", ++request_count_);
  return body;
}

OrderAnswer SimulatedExchange::create_order(const OrderRequest& order) {
  const Json payload = order_body(order);  // the body the REST client sends
  // The side leads the key, so the two orders of a placement sort the same way whichever is sent
  // first.
  const std::string sort_key = fmt::format("/api/new_order {} {} {}", order.side, order.price.value_or(""), order.qty);
  return parse_order_answer(request(sort_key, [&] { return submit_locked(payload); }));
}

CancelAnswer SimulatedExchange::cancel_all_orders(const std::string& symbol) {
  // As the REST client does it: the open orders, then one cancel of their ids.
  const Json ids = get_open_orders(symbol).ids();
  if (ids.empty()) return parse_cancel_answer(Json::array());
  return parse_cancel_answer(request("/api/cancel_orders", [&] {
    Json cancelled = Json::array();
    Json not_open = Json::array();
    bool both_quotes_while_flat = false;
    core_->change_account(*account_, [&](AccountBook& book, auto* events) {
      std::array<bool, 2> sides{};
      for (const auto& id : ids) {
        const auto order_id = id.get<std::int64_t>();
        const auto open = book.open_orders.find(order_id);
        // The side is noted before the cancel takes the order off the book. Reduce-only orders are
        // not quotes and do not count.
        if (open != book.open_orders.end() && !open->second.reduce_only)
          sides[open->second.side == sandbox::Side::buy ? 0 : 1] = true;
        (core_->trading().cancel(book, order_id, core_->clock().now(), events) ? cancelled : not_open)
            .push_back(order_id);
      }
      both_quotes_while_flat = sides[0] && sides[1] && position_units_locked(book) == 0;
    });
    if (both_quotes_while_flat && no_quote_causes_) {
      // The hedge cancels after closing, with one side left; a refused
      // post-only side leaves one too.
      const double reference = ideal_measure_->run_state ? ideal_measure_->run_state().current_mark_price : 0;
      no_quote_causes_->drift_cancel(core_->clock().now(), last_probe_mark_, reference);
    }
    Json body = Json::object();
    body["code"] = 0;
    body["message"] = "success";
    body["request_id"] = fmt::format("lab-{}", ++request_count_);
    body["canceled"] = std::move(cancelled);
    body["not_open"] = std::move(not_open);
    return body;
  }));
}

CancelAnswer SimulatedExchange::cancel_order(const std::string&, std::int64_t order_id) {
  // As the sandbox's endpoint answers: an unknown order or one no longer
  // open is refused.
  const std::string endpoint = "/api/cancel_order";
  return parse_cancel_answer(request(endpoint, [&] {
    // Filled in while the account is being changed and thrown only afterwards, outside that call.
    std::optional<std::string> problem;
    core_->change_account(*account_, [&](AccountBook& book, auto* events) {
      const sandbox::Order* order = book.find_order(order_id);
      if (!order) {
        problem = "unknown order id: " + std::to_string(order_id);
        return;
      }
      if (order->status != sandbox::OrderStatus::open) {
        problem = fmt::format("order {} is already {}", order_id, sandbox::to_text(order->status));
        return;
      }
      core_->trading().cancel(book, order_id, core_->clock().now(), events);
    });
    // The status depends on the message's first word, so rewording "unknown order id" would turn
    // the 404 into a 400.
    if (problem) refuse(problem->starts_with("unknown") ? 404 : 400, *problem, endpoint);
    Json body = Json::object();
    body["code"] = 0;
    body["message"] = "success";
    body["request_id"] = fmt::format("lab-{}", ++request_count_);
    return body;
  }));
}

OrderAnswer SimulatedExchange::close_position(const std::string& symbol, const std::optional<std::string>& qty) {
  // As the REST client does it: the position, then a reduce-only market order.
  const std::optional<double> position_qty = get_positions(symbol).first_qty();
  if (!position_qty) return parse_order_answer(Json::object());
  return create_order(closing_order(symbol, *position_qty, qty));
}

MakerPoints SimulatedExchange::get_maker_points() {
  return parse_maker_points(request("/v1/offchain/maker-campaign/points", [&] {
    const double points = core_->change_account(*account_, [](AccountBook& book, auto*) {
      // Part points are dropped, so 12.9 is answered as 12.
      return std::floor(book.rewards.points);
    });
    Json body = Json::object();
    body["maker_point"] = static_cast<std::int64_t>(points);
    return body;
  }));
}

MakerHours SimulatedExchange::get_maker_hours() {
  return parse_maker_hours(request("/api/maker/uptime", [&] {
    const double hours = core_->change_account(*account_, [](AccountBook& book, auto*) {
      return book.rewards.maker_hours;
    });
    Json body = Json::object();
    // Rounded to six decimals: 1.23456789 becomes 1.234568.
    body["total_eligible_hours"] = std::round(hours * 1e6) / 1e6;
    return body;
  }));
}

}  // namespace campaign_desk::lab

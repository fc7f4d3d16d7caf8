/*
 * Plays the exchange for tests with answers that are plain functions from JSON arguments to a JSON
 * value or an exception. The free functions build such answers, and some wrap others to add a
 * delay or choose by side. Each client operation packs its arguments as JSON and passes them to
 * answer(), which records the call and picks a scripted or default answer. The operations that
 * return a record then parse the result, so tests script raw JSON rather than records. One mutex
 * guards the queues, defaults and recorded calls.
 */
#include "tests/support/fake_exchange.h"

#include <stdexcept>

#include "exchange/request_errors.h"

namespace campaign_desk::testing {

Answer reply(Json value) {
  // Returns a copy each time, so one answer can serve as a default for many calls.
  return [value = std::move(value)](const Json&) { return value; };
}

Answer fail_timeout(std::string text) {
  return [text = std::move(text)](const Json&) -> Json { throw RequestTimeout(text); };
}

Answer fail_status(int status, std::string reason) {
  return [status, reason = std::move(reason)](const Json&) -> Json {
    throw HttpStatusError(status, reason, "https://perps.example/api/new_order", "{\"code\":403}");
  };
}

Answer fail_refused(double retry_after_seconds) {
  return [retry_after_seconds](const Json&) -> Json {
    // The wait is given in seconds and carried in nanoseconds: 1.5 becomes 1500000000.
    throw RequestRefused("Too Many Requests", "https://perps.example/api", "{\"code\":429}",
                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(retry_after_seconds)));
  };
}

Answer fail_request(std::string text) {
  return [text = std::move(text)](const Json&) -> Json { throw RequestError(text); };
}

Answer fail_other(std::string text) {
  return [text = std::move(text)](const Json&) -> Json { throw std::runtime_error(text); };
}

Answer slow(ManualClock& clock, double seconds, Answer then) {
  // The clock is held by reference and must outlive the answer. Time advances before `then` runs,
  // so even a failure arrives late, as a timeout would.
  return [&clock, seconds, then = std::move(then)](const Json& args) {
    clock.advance(seconds);
    return then(args);
  };
}

Answer by_side(Answer buy, Answer sell) {
  return [buy = std::move(buy), sell = std::move(sell)](const Json& args) {
    // Arguments without "side" make at() throw; a value other than "buy" goes to the sell answer.
    return args.at("side") == "buy" ? buy(args) : sell(args);
  };
}

// Every operation this class passes to answer() needs a default here, because an empty queue falls
// back to it.
FakeExchange::FakeExchange(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {
  defaults_["get_symbol_price"] = reply({{"mark_price", "100000"}, {"last_price", "100000"}});
  defaults_["get_balance"] = reply({{"cross_available", "1000"}});
  defaults_["set_leverage"] = reply({{"code", 0}, {"message", "success"}});
  defaults_["get_positions"] = reply(Json::array());
  defaults_["get_open_orders"] = reply({{"result", Json::array()}});
  defaults_["create_order"] = reply({{"code", 0}, {"message", "success"}});
  defaults_["cancel_all_orders"] = reply(Json::array());
  defaults_["cancel_order"] = reply({{"code", 0}, {"message", "success"}});
  defaults_["close_position"] = reply({{"code", 0}});
  defaults_["get_maker_points"] = reply({{"maker_point", 2743501}});
  defaults_["get_maker_hours"] = reply({{"total_eligible_hours", 12.345}});
  defaults_["renew_at_next_refusal"] = reply(Json());
}

FakeExchange::~FakeExchange() {
  // The hook reads calls_ without the lock, so no other thread may still be using the fake.
  if (on_destroy_) on_destroy_(calls_);
}

void FakeExchange::script(const std::string& op, Answer answer) {
  std::lock_guard lock(mutex_);
  scripted_[op].push_back(std::move(answer));
}

void FakeExchange::script(const std::string& op, int times, const Answer& answer) {
  // The lock is taken inside each single script() call; holding it here as well would deadlock, as
  // std::mutex is not recursive. Zero or fewer times adds nothing.
  for (int i = 0; i < times; ++i) script(op, answer);
}

void FakeExchange::set_default(const std::string& op, Answer answer) {
  std::lock_guard lock(mutex_);
  // Replaces the fallback only; answers already queued for the operation still come first.
  defaults_[op] = std::move(answer);
}

std::vector<FakeCall> FakeExchange::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeCall> FakeExchange::calls_of(const std::string& op) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeCall> selected;
  for (const auto& call : calls_)
    if (call.op == op) selected.push_back(call);
  return selected;
}

// calls_of() takes the lock, so this must not.
std::size_t FakeExchange::count(const std::string& op) const { return calls_of(op).size(); }

std::vector<std::string> FakeExchange::ops() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call.op);
  return names;
}

void FakeExchange::clear_calls() {
  std::lock_guard lock(mutex_);
  // Only the record is emptied; queued answers and defaults stay.
  calls_.clear();
}

void FakeExchange::on_destroy(std::function<void(const std::vector<FakeCall>&)> hook) {
  std::lock_guard lock(mutex_);
  on_destroy_ = std::move(hook);
}

Json FakeExchange::answer(const std::string& op, Json args) {
  Answer chosen;
  {
    std::lock_guard lock(mutex_);
    // The call is recorded before its answer runs, so calls that end in an exception are listed
    // too. The time is the one before a slow answer advances the clock, and 0 without a clock.
    calls_.push_back({op, args, clock_ ? clock_->elapsed() : 0.0, std::this_thread::get_id()});
    auto& queue = scripted_[op];
    if (!queue.empty()) {
      // A scripted answer is used up by one call, in the order it was queued, while a default is
      // copied and stays. With two scripted answers, the third call gets the default.
      chosen = std::move(queue.front());
      queue.pop_front();
    } else {
      chosen = defaults_.at(op);
    }
  }
  // Runs on a local copy after the lock is released, so the answer may script or inspect this fake
  // without deadlock.
  return chosen(args);
}

SymbolPrice FakeExchange::get_symbol_price(const std::string& symbol) {
  return parse_symbol_price(answer("get_symbol_price", {{"symbol", symbol}}));
}
Balance FakeExchange::get_balance() { return parse_balance(answer("get_balance", Json::object())); }
LeverageAnswer FakeExchange::set_leverage(int leverage, const std::string& symbol) {
  return parse_leverage_answer(answer("set_leverage", {{"leverage", leverage}, {"symbol", symbol}}));
}
Positions FakeExchange::get_positions(const std::string& symbol) {
  return parse_positions(answer("get_positions", {{"symbol", symbol}}));
}
OpenOrders FakeExchange::get_open_orders(const std::string& symbol) {
  return parse_open_orders(answer("get_open_orders", {{"symbol", symbol}}));
}

OrderAnswer FakeExchange::create_order(const OrderRequest& order) {
  Json args = {{"symbol", order.symbol},          {"side", order.side}, {"order_type", order.order_type},
               {"qty", order.qty},                {"time_in_force", order.time_in_force},
               {"reduce_only", order.reduce_only}};
  // Optional fields are left out rather than sent as null, so a recorded call shows whether the
  // caller gave them.
  if (order.price) args["price"] = *order.price;
  if (order.cl_ord_id) args["cl_ord_id"] = *order.cl_ord_id;
  return parse_order_answer(answer("create_order", std::move(args)));
}

CancelAnswer FakeExchange::cancel_all_orders(const std::string& symbol) {
  return parse_cancel_answer(answer("cancel_all_orders", {{"symbol", symbol}}));
}

CancelAnswer FakeExchange::cancel_order(const std::string& symbol, std::int64_t order_id) {
  return parse_cancel_answer(answer("cancel_order", {{"symbol", symbol}, {"order_id", order_id}}));
}

OrderAnswer FakeExchange::close_position(const std::string& symbol, const std::optional<std::string>& qty) {
  Json args = {{"symbol", symbol}};
  if (qty) args["qty"] = *qty;
  return parse_order_answer(answer("close_position", std::move(args)));
}

MakerPoints FakeExchange::get_maker_points() { return parse_maker_points(answer("get_maker_points", Json::object())); }
MakerHours FakeExchange::get_maker_hours() { return parse_maker_hours(answer("get_maker_hours", Json::object())); }
// There is no record to parse, but the call is still recorded and a scripted answer can make it
// throw.
void FakeExchange::renew_at_next_refusal() { answer("renew_at_next_refusal", Json::object()); }

}  // namespace campaign_desk::testing

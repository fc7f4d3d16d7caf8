#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange/exchange_client.h"
#include "tests/support/manual_clock.h"

namespace campaign_desk::testing {

// One call the grinder made.
struct FakeCall {
  std::string op;  // the ExchangeClient operation's name
  Json args;       // its arguments by name
  double at = 0;   // virtual seconds since the clock started, when called
  std::thread::id thread;
};

// How the fake answers one call: return a JSON answer or throw.
using Answer = std::function<Json(const Json& args)>;

Answer reply(Json value);
Answer fail_timeout(std::string text = "Read timed out. (read timeout=60)");
Answer fail_status(int status, std::string reason = "Forbidden");
Answer fail_request(std::string text = "Connection aborted.");
// 429 Too Many Requests: the exchange refused and did nothing.
Answer fail_refused(double retry_after_seconds = 1);
Answer fail_other(std::string text = "unexpected failure");  // no RequestError
Answer slow(ManualClock& clock, double seconds, Answer then);  // advances virtual time, then answers
Answer by_side(Answer buy, Answer sell);                        // create_order by its side

// A scripted ExchangeClient for the grinder's unit tests. Each operation
// answers from its queue of scripted JSON answers, read into the operation's
// record by the client's own parser, and, when that is empty, from
// its default (a healthy exchange: mark price 100000, balance 1000, no
// position, no open orders, every order and cancel accepted). Records every call.
// Thread-safe; answers run outside the lock, so an answer may call back into
// the grinder (for instance to stop it).
class FakeExchange final : public ExchangeClient {
 public:
  explicit FakeExchange(std::shared_ptr<ManualClock> clock);
  ~FakeExchange() override;

  void script(const std::string& op, Answer answer);
  void script(const std::string& op, int times, const Answer& answer);
  void set_default(const std::string& op, Answer answer);

  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls_of(const std::string& op) const;
  std::size_t count(const std::string& op) const;
  std::vector<std::string> ops() const;  // operation names in call order
  void clear_calls();

  // Runs once when the fake is destroyed, with every call it recorded.
  void on_destroy(std::function<void(const std::vector<FakeCall>&)> hook);

  SymbolPrice get_symbol_price(const std::string& symbol) override;
  Balance get_balance() override;
  LeverageAnswer set_leverage(int leverage, const std::string& symbol) override;
  Positions get_positions(const std::string& symbol) override;
  OpenOrders get_open_orders(const std::string& symbol) override;
  OrderAnswer create_order(const OrderRequest& order) override;
  CancelAnswer cancel_all_orders(const std::string& symbol) override;
  CancelAnswer cancel_order(const std::string& symbol, std::int64_t order_id) override;
  OrderAnswer close_position(const std::string& symbol, const std::optional<std::string>& qty) override;
  MakerPoints get_maker_points() override;
  MakerHours get_maker_hours() override;
  void renew_at_next_refusal() override;

 private:
  Json answer(const std::string& op, Json args);

  const std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> scripted_;
  std::map<std::string, Answer> defaults_;
  std::vector<FakeCall> calls_;
  std::function<void(const std::vector<FakeCall>&)> on_destroy_;
};

}  // namespace campaign_desk::testing
